// The pure rules of a multi-disc title: which roster position a chosen image
// has, which boot serial it must carry, how a serial is judged against the
// configured list, and the sentence that names a wrong disc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KelvantorV4 {

// Absolute, lexically normalised, without its last extension.
std::string disc_roster_key(const std::string &path);
// Roster position of path, or -1 (also when two stems match ambiguously).
int disc_roster_index(const std::vector<std::string> &roster, const std::string &path);
std::string disc_roster_expected_serial(const std::vector<std::string> &roster,
                                        const std::vector<std::string> &serials,
                                        const std::vector<int32_t> &program_discs, const std::string &path,
                                        const std::string &title_serial);
// "ABCD-12345" for any spelling of that serial; else the text in upper case.
std::string disc_roster_serial_key(const std::string &serial);
std::string disc_roster_serial_list(const std::vector<std::string> &serials);
// 0 cannot judge, 1 the serial is in the list, 2 it is not.
int disc_roster_judge_serial(const std::vector<std::string> &serials, size_t roster_size, const std::string &serial);
std::string disc_roster_wrong_disc_sentence(const std::string &found, const std::string &expected);

}  // namespace KelvantorV4
