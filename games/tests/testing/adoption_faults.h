// The ways the adoption of the unowned save can meet a failing disk, shared by the saves tests
// (what adopt_saves reports) and the room's (what a play answers). Each row lays out a saves
// folder for one account and makes one step fail, through the platform's step check or by an
// entry that stands in the way; some rows have nothing due for the account, so that their
// failure must not matter.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/failing_step.h"

namespace quorin::testing {

// The account that the rows adopt for, and the unowned save that it adopts.
inline constexpr std::string_view kAdoptingAccount = "account-1";
inline constexpr std::string_view kUnownedSave =
    R"({"level": "before sign-in", "position": [4, 5, 6], "runs": 7})";

struct AdoptionFault {
  const char* name;
  // Whether an adoption is due for the account, which must then complete before it plays.
  bool due;
  // What the row adds to the saves folder beyond the unowned save; may be empty.
  std::function<void(const std::filesystem::path& saves)> prepare;
  // The step that fails, counted from the first step of adopt_saves, with an input/output error;
  // none where an entry that `prepare` made stands in the way.
  std::optional<StepFault> fault;
  // The operating system's error text that a due adoption stops with.
  std::string error;
  // Takes away what stood in the way; may be empty.
  std::function<void(const std::filesystem::path& saves)> mend;
};

const std::vector<AdoptionFault>& adoption_faults();

// The error that a row's fault answers.
platform::OsError adoption_fault_error();

// Writes the unowned save into the saves folder, then what the row adds.
void lay_out_adoption(const AdoptionFault& row, const std::filesystem::path& saves);

// saves/accounts/<kAdoptingAccount>/room
std::filesystem::path adopting_folder(const std::filesystem::path& saves);

}  // namespace quorin::testing
