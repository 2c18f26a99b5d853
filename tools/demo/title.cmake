# The demo title: the game in tools/demo/game (with the guest library's C
# files in tools/guest) built with the cross compiler, its disc, its compiled
# modules and the two title folders a player (build/title) and the tests and
# benchmarks (build/title_end, the game ending after ten reports) run:
#   <folder>/kelvantor                 the program (hard link, else a copy)
#   <folder>/game.toml                 from game.toml.in + widescreen.toml.part
#   <folder>/licenses/kelvantor-LICENSE  pins the title's install root
#   <folder>/bios/openbios.bin         the bundled open BIOS
#   <folder>/assets/                   the launcher's pictures and fonts
#   <folder>/discs/demo_title.cue (+ "demo_title (Track NN).bin", .chd)
#   <folder>/cache/SLUS-90010/...      the compiled modules
#   <folder>/translations/*.toml       from tools/demo/translations
#   <folder>/chat_words.txt            the chat filter's word list (net/)
#   <folder>/build/demo_title.elf/.exe the game's program (its symbols)
# Targets: title_folder and title_end_folder stage the folders;
# title_demo_title / title_demo_title_end build the program and its disc.
include(GuestToolchain)
include(TestDiscs)
include(OpenBios)
kelvantor_openbios()
include(${CMAKE_CURRENT_LIST_DIR}/assets.cmake)

set(KV_TITLE_OUT ${CMAKE_BINARY_DIR}/title)
set(KV_TITLE_END_OUT ${CMAKE_BINARY_DIR}/title_end)
set(KV_TITLE_WORK ${CMAKE_BINARY_DIR}/title_work)
set(KV_TITLE_ID SLUS-90010)
set(KV_TITLE_BOOT SLUS_900.10)
set(KV_TITLE_STAGE ${CMAKE_SOURCE_DIR}/tools/demo/stage_title.py)
file(GLOB KV_TITLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/demo/game/*.c
     ${CMAKE_SOURCE_DIR}/tools/guest/*.c)
file(GLOB KV_TITLE_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/demo/game/*.h
     ${CMAKE_SOURCE_DIR}/tools/guest/*.h)
list(SORT KV_TITLE_SOURCES)
file(GLOB KV_TITLE_TRANSLATIONS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/demo/translations/*.toml)

# The code generator's choice of what to compile, for both folders, found as
# for a game without symbols: what the program's entry reaches (calls, jump
# tables, code pointers in the image) and the indirect-call targets a run of
# the game showed (KV_TITLE_SEEDS, captured below). <exe> stands for the
# folder's program.
set(KV_TITLE_SEEDS ${KV_TITLE_WORK}/seeds.txt)
set(KV_TITLE_CODEGEN_ARGS --exe <exe> --entry-closure --seeds-file ${KV_TITLE_SEEDS})

# kelvantor_program_modules(<report> <cache> <game id> <game.toml> <exe> <generator arguments...>)
# Compiles a program into modules in <cache> (emptied first) with the code
# generator stand-in, keyed by <game.toml>, and keeps the stand-in's report
# ("FUNC ..." and "MODULE ..." lines) in <report>.
function(kelvantor_program_modules report cache game_id toml exe)
  get_filename_component(_report_dir ${report} DIRECTORY)
  file(GLOB _generator_sources ${CMAKE_SOURCE_DIR}/tools/codegen/*.py)
  add_custom_command(
    OUTPUT ${report}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${cache}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_report_dir}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/demo/compile_demo.py --report ${report} --
            ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/codegen/kelvantor-game build ${ARGN}
            --cache-dir ${cache} --game-id ${game_id} --game-toml ${toml} --include ${CMAKE_SOURCE_DIR}
    DEPENDS ${exe} ${toml} ${KV_PROGRAM_MODULES_DEPENDS} ${CMAKE_SOURCE_DIR}/tools/demo/compile_demo.py
            ${CMAKE_SOURCE_DIR}/tools/codegen/kelvantor-game ${_generator_sources}
            ${CMAKE_SOURCE_DIR}/modules/overlay_abi.h
    COMMENT "Compiling ${exe} into modules in ${cache}"
    VERBATIM)
endfunction()

# kelvantor_title_folder(<folder> <suffix> [compiler definitions...])
# Builds the game with the definitions, its disc, game.toml and modules in
# <folder>, and the target title<suffix>_folder that stages the rest.
function(kelvantor_title_folder dir suffix)
  set(_bin ${dir}/build)
  set(_elf ${_bin}/demo_title.elf)
  set(_exe ${_bin}/demo_title.exe)
  set(_work ${KV_TITLE_WORK}/title${suffix})
  kelvantor_guest_exe(demo_title SOURCES ${KV_TITLE_SOURCES} OUT_DIR ${_bin} TARGET title_program${suffix}
    DEFINES ${ARGN} INCLUDE ${CMAKE_SOURCE_DIR}/tools/demo/game DEPENDS ${KV_TITLE_HEADERS})

  # The disc: the program, the generated data files and the CD-DA track, and
  # a CHD of it (padded: chdman 0.251 cannot read back the compressed CHDs it
  # writes of very small data discs).
  add_custom_command(
    OUTPUT ${_work}/disc.json
    COMMAND ${Python3_EXECUTABLE} ${KELVANTOR_MKDISC} --out ${dir}/discs --name demo_title
            --volume-id KELVANTOR_DEMO --boot ${KV_TITLE_BOOT} --file ${KV_TITLE_BOOT}=${_exe}
            ${KV_TITLE_DISC_ARGS} --fill 64 --chd
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_work}
    COMMAND ${CMAKE_COMMAND} -E rename ${dir}/discs/demo_title.json ${_work}/disc.json
    DEPENDS ${KELVANTOR_MKDISC} ${_exe} ${KV_TITLE_ASSET_DEPENDS}
    COMMENT "Building the demo title's disc in ${dir}/discs"
    VERBATIM)
  add_custom_target(title_demo_title${suffix} ALL DEPENDS ${_work}/disc.json)
  add_dependencies(title_demo_title${suffix} title_program${suffix} openbios_image)

  add_custom_command(
    OUTPUT ${dir}/game.toml
    COMMAND ${Python3_EXECUTABLE} ${KV_TITLE_STAGE} toml --template ${CMAKE_SOURCE_DIR}/tools/demo/game.toml.in
            --widescreen ${CMAKE_SOURCE_DIR}/tools/demo/widescreen.toml.part --exe ${_exe} --elf ${_elf}
            --out ${dir}/game.toml
    DEPENDS ${KV_TITLE_STAGE} ${_exe} ${CMAKE_SOURCE_DIR}/tools/demo/game.toml.in
            ${CMAKE_SOURCE_DIR}/tools/demo/widescreen.toml.part
    COMMENT "Writing the demo title's game.toml in ${dir}"
    VERBATIM)

  # The modules: the stand-in compiles the program into <folder>/cache, keyed
  # by the title's game.toml (its widescreen sites stay interpreted).
  set(_codegen ${KV_TITLE_CODEGEN_ARGS})
  list(TRANSFORM _codegen REPLACE "^<elf>$" ${_elf})
  list(TRANSFORM _codegen REPLACE "^<exe>$" ${_exe})
  set(KV_PROGRAM_MODULES_DEPENDS ${KV_TITLE_SEEDS})
  kelvantor_program_modules(${_work}/modules.txt ${dir}/cache ${KV_TITLE_ID} ${dir}/game.toml ${_exe} ${_codegen})

  add_custom_command(
    OUTPUT ${_work}/folder.stamp
    COMMAND ${Python3_EXECUTABLE} ${KV_TITLE_STAGE} folder --out ${dir} --program $<TARGET_FILE:kelvantor>
            --bios ${KELVANTOR_OPENBIOS_IMAGE} --assets ${CMAKE_BINARY_DIR}/assets
            --translations ${CMAKE_SOURCE_DIR}/tools/demo/translations
            --chat-words ${CMAKE_SOURCE_DIR}/net/chat_words.txt --stamp ${_work}/folder.stamp
    DEPENDS ${KV_TITLE_STAGE} kelvantor ${KELVANTOR_OPENBIOS_IMAGE} ${KV_TITLE_TRANSLATIONS}
            ${CMAKE_SOURCE_DIR}/net/chat_words.txt
            ${dir}/game.toml ${_work}/modules.txt ${_work}/disc.json
    COMMENT "Staging the demo title in ${dir}"
    VERBATIM)
  add_custom_target(title${suffix}_folder ALL DEPENDS ${_work}/folder.stamp)
  add_dependencies(title${suffix}_folder title_demo_title${suffix} openbios_image kelvantor kelvantor_assets)
endfunction()

kelvantor_title_folder(${KV_TITLE_OUT} "")
# The same game ending after ten reports, for tests and benchmarks.
kelvantor_title_folder(${KV_TITLE_END_OUT} _end DEMO_REPORTS=10)

# The seeds: the ending build run once interpreted from a scratch folder with
# the runtime's seed capture on. Its code is the same as the player's build
# (DEMO_REPORTS only sets a data word), so one list serves both folders.
add_custom_command(
  OUTPUT ${KV_TITLE_SEEDS}
  COMMAND ${Python3_EXECUTABLE} ${KV_TITLE_STAGE} seeds --program $<TARGET_FILE:kelvantor>
          --bios ${KELVANTOR_OPENBIOS_IMAGE} --game-toml ${KV_TITLE_END_OUT}/game.toml
          --discs ${KV_TITLE_END_OUT}/discs --work ${KV_TITLE_WORK}/seed_run --out ${KV_TITLE_SEEDS}
  DEPENDS ${KV_TITLE_STAGE} kelvantor ${KELVANTOR_OPENBIOS_IMAGE} ${KV_TITLE_END_OUT}/game.toml
          ${KV_TITLE_WORK}/title_end/disc.json
  COMMENT "Running the demo title once to capture its indirect-call targets"
  VERBATIM)
