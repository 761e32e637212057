// The manual page (doc/encode_check.1.in, as the build fills it in) against the real check: the
// files it names are the ones the check reads and marks, and each way a run ends has the exit
// status that the page gives it.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e_cases.h"

namespace {

// The page's sections: each .SH heading's lines, as written.
std::map<std::string, std::vector<std::string>> sections() {
  std::ifstream page(MANUAL_PAGE);
  std::map<std::string, std::vector<std::string>> found;
  std::string section;
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with(".SH ")) {
      section = line.substr(4);
    } else if (!section.empty()) {
      found[section].push_back(line);
    }
  }
  return found;
}

// The items of a section of .TP paragraphs: each tag (the line after .TP, its font request taken
// off) with the text that follows it, up to the next .TP.
std::vector<std::pair<std::string, std::string>> tagged_items(const std::string& section) {
  std::vector<std::pair<std::string, std::string>> items;
  const std::vector<std::string> lines = sections()[section];
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == ".TP" && i + 1 < lines.size()) {
      const std::string& tag = lines[++i];
      items.emplace_back(tag.substr(tag.find(' ') + 1), "");
    } else if (!items.empty()) {
      items.back().second += lines[i] + "\n";
    }
  }
  return items;
}

TEST(ManualPage, NamesTheFilesTheCheckReadsAndMarks) {
  const auto files = tagged_items("FILES");
  ASSERT_EQ(files.size(), 3u) << "the fresh stream, the reference and the marker";
  // A failing pair where the page says the streams are, as the check's /log sees them.
  const temp_dir log;
  pair_at_the_tolerance(log);
  std::filesystem::rename(log.file(FRESH),
                          log.file(std::filesystem::path(files[0].first).filename()));
  std::filesystem::rename(log.file(REFERENCE),
                          log.file(std::filesystem::path(files[1].first).filename()));
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, check_options(), &run);

  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_TRUE(std::filesystem::exists(log.file(std::filesystem::path(files[2].first).filename())))
      << "no marker where the page says: " << files[2].first;
  for (const auto& [path, text] : files) {
    EXPECT_TRUE(path.starts_with("/log/")) << path;
  }
}

TEST(ManualPage, GivesEachEndItsExitStatus) {
  std::map<int, std::string> statuses;
  for (const auto& [status, text] : tagged_items("EXIT STATUS")) {
    // The statuses the check gives are numbers; the page's last entry is for all others.
    if (status.find_first_not_of("0123456789") == std::string::npos) {
      statuses[std::stoi(status)] = text;
    }
  }
  const struct {
    const char* end;  // the words the page's entry for it holds
    log_maker make_log;
    check_options options = {};
  } ends[] = {
      {"A pass", identical_pair},
      {"A failure", pair_at_the_tolerance},
      {"an error", stream_replaced(stream::fresh, stand_in::nothing, 1)},
      {"a pass whose report could not be written",
       identical_pair,
       {.output = output_to_path{"/dev/full"}}},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.end);
    const temp_dir log;
    end.make_log(log);
    check_run run;
    RUN_WITH_PRIVATE_LOG(log.path, end.options, &run);
    ASSERT_EQ(statuses.count(run.exit_status), 1u)
        << "the check exited " << run.exit_status << ", which the page does not list";
    EXPECT_NE(statuses[run.exit_status].find(end.end), std::string::npos)
        << "the page gives exit status " << run.exit_status << " as:\n"
        << statuses[run.exit_status];
  }
}

}  // namespace
