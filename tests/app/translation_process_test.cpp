// The real program with a title's "translations" folder: the tables load at
// start-up in the configured language (PSX_LANG wins), and a malformed
// translation file refuses the start as an unreadable configuration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_fixture.h"

namespace kelvantor::apptest {
namespace {

namespace fs = std::filesystem;

class Translation : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    write(".gitignore", "");  // the title folder is this tree
    write_image("bios/openbios.bin", 524288, 0xA5A5A5A5);
    write("game.toml", game_toml("id = \"SLUS-12345\"\ndisc = \"" + slus_disc().string() + "\"\n"));
  }
  RunResult run(const std::map<std::string, std::string> &env = {}) {
    std::map<std::string, std::string> all = {{"PSX_LANG", "\x01"}, {"PSX_XLATE_CAPTURE", "\x01"}};
    for (const auto &[k, v] : env) all[k] = v;
    return run_kelvantor(exe(), {"--headless"}, root(), all);
  }
  nlohmann::json refusal() {
    const nlohmann::json report = nlohmann::json::parse(slurp(root() / "psx_last_run_report.json"), nullptr, false);
    return report.value("start_refused", nlohmann::json());
  }
  std::string line(const std::string &lang, const char *apply) const {
    return "[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) in " +
           (root() / "translations").string() + " (lang=" + lang + " apply=" + apply + ")\n";
  }
};

TEST_F(Translation, TablesLoadInTheConfiguredLanguage) {
  write("translations/t.toml", "[[entry]]\nsrc_hex = \"83418343\"\nen = \"Yes\"\nfr = \"Oui\"\n");
  RunResult r = run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(line("en", "on")), std::string::npos) << r.err;

  r = run({{"PSX_LANG", "off"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(line("off", "off")), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("(lang=en "), std::string::npos) << "PSX_LANG also holds after the settings: " << r.err;
}

TEST_F(Translation, MalformedFileRefusesTheStartAndNamesTheFile) {
  write("translations/a.toml", "[[entry]]\nsrc_hex = \"8341\"\nen = \"A\"\n");
  const fs::path bad = write("translations/b.toml", "[[entry]\nsrc_hex = \"8341\"\n");
  const RunResult r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("kelvantor: failed to load --game " + (root() / "game.toml").string() + ": " + bad.string() + ": "),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("kelvantor: start refused (config_unreadable)\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("launch ready"), std::string::npos) << r.out;
  const nlohmann::json j = refusal();
  EXPECT_EQ(j.value("kind", ""), "config_unreadable");
  EXPECT_EQ(j.value("title", ""), "Configuration could not be read");
  // The report keeps file names without their folders.
  EXPECT_NE(j.value("message", "").find("\n\nb.toml: "), std::string::npos) << j.dump();
}

}  // namespace
}  // namespace kelvantor::apptest
