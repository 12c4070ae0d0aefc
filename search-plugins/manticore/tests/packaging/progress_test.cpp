// The progress line of export and import, and its clock.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "progress.h"

namespace msp::tools {
namespace {

TEST(ProgressText, SaysWhatIsDoneTheRateAndTheTimeLeft) {
  const struct {
    std::size_t done;
    std::optional<std::size_t> total;
    double seconds;
    const char* text;
  } cases[] = {
      {3000, 5000, 2.0, "export impressions: 3000 of 5000 documents (60%), 1500 documents/s, 0:02 left"},
      {0, 5000, 0.0, "export impressions: 0 of 5000 documents (0%)"},
      {5000, 5000, 4.0, "export impressions: 5000 of 5000 documents (100%), 1250 documents/s"},
      // More than the total counted before the run: written meanwhile.
      {5200, 5000, 4.0, "export impressions: 5200 of 5000 documents (100%), 1300 documents/s"},
      {0, 0, 1.0, "export impressions: 0 of 0 documents (100%)"},
      {10, 1'000'010, 1.0, "export impressions: 10 of 1000010 documents (0%), 10 documents/s, 27:46:40 left"},
      {3000, std::nullopt, 2.0, "export impressions: 3000 documents, 1500 documents/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_text("export impressions", c.done, c.total, c.seconds), c.text) << c.text;
  }
}

TEST(ProgressText, TheClockRoundsUpToWholeSeconds) {
  EXPECT_EQ(clock_text(0), "0:00");
  EXPECT_EQ(clock_text(0.2), "0:01");
  EXPECT_EQ(clock_text(65), "1:05");
  EXPECT_EQ(clock_text(3599.5), "1:00:00");
  EXPECT_EQ(clock_text(7400), "2:03:20");
}

}  // namespace
}  // namespace msp::tools
