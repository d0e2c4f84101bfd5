/*
 * Builds the table of adoption failures and lays out the folder that a row needs.
 * lay_out_adoption() writes the unowned save before the row's `prepare` runs, so a row can add to
 * that layout or replace the save. A row then fails at a counted file step, with the error of
 * adoption_fault_error(), or at an entry left in the way. The counts rest on the order of the
 * steps in adopt_saves, so a step added there shifts them.
 */
#include "testing/adoption_faults.h"

#include <cerrno>

#include "testing/temp_folder.h"

namespace quorin::testing {
namespace {

namespace fs = std::filesystem;
using platform::FileStep;

// Has to stay the text of the EIO that adoption_fault_error() gives; 5 is its number on Linux.
constexpr std::string_view kIoError = "Input/output error (os error 5)";
constexpr std::string_view kIsAFolder = "Is a directory (os error 21)";

fs::path unowned(const fs::path& saves) {
  return saves / "room" / "save.json";
}

void write_adopted(const fs::path& saves, std::string_view account) {
  write_file(saves / "adopted.json",
             R"({"account": ")" + std::string(account) + R"(", "game": "room"})");
}

}  // namespace

fs::path adopting_folder(const fs::path& saves) {
  return saves / "accounts" / std::string(kAdoptingAccount) / "room";
}

platform::OsError adoption_fault_error() {
  return platform::os_error(EIO);
}

void lay_out_adoption(const AdoptionFault& row, const fs::path& saves) {
  write_file(unowned(saves), kUnownedSave);
  if (row.prepare) row.prepare(saves);
}

// With no adopted.json, adopt_saves opens adoption.lock, writes adopted.json's temporary file
// (a write and a flush) and renames it, creates the account's folder, then copies the unowned
// save (a read, a write, the read of its end, a flush) and renames the copy to save.json.
const std::vector<AdoptionFault>& adoption_faults() {
  // A count picks among steps of one kind: write 1 goes to adopted.json's temporary file and write
  // 2 to the copy of the save. Members left out at the end of a row are empty, so the rows with
  // nothing due have no error text.
  static const std::vector<AdoptionFault> rows = {
      {"the adoption lock's open", true, nullptr, StepFault{FileStep::open_lock, 1},
       std::string(kIoError)},
      {"adopted.json's write", true, nullptr, StepFault{FileStep::write, 1}, std::string(kIoError)},
      {"adopted.json's rename", true, nullptr, StepFault{FileStep::rename, 1},
       std::string(kIoError)},
      {"the account's folder", true, nullptr, StepFault{FileStep::create_folders, 1},
       std::string(kIoError)},
      {"the read of the unowned save", true, nullptr, StepFault{FileStep::read, 1},
       std::string(kIoError)},
      {"the copy's write", true, nullptr, StepFault{FileStep::write, 2}, std::string(kIoError)},
      {"the rename to save.json", true, nullptr, StepFault{FileStep::rename, 2},
       std::string(kIoError)},
      {"the read of an adopted.json naming the account", true,
       [](const fs::path& saves) { write_adopted(saves, kAdoptingAccount); },
       StepFault{FileStep::read, 1}, std::string(kIoError)},
      {"a folder where adopted.json's temporary file goes", true,
       [](const fs::path& saves) { fs::create_directories(saves / "adopted.json.tmp"); },
       std::nullopt, std::string(kIsAFolder),
       [](const fs::path& saves) { fs::remove(saves / "adopted.json.tmp"); }},
      {"a folder where adopting.json goes", true,
       [](const fs::path& saves) {
         // This also creates the account's folder above it; `mend` removes just the empty
         // adopting.json.
         fs::create_directories(adopting_folder(saves) / "adopting.json");
       },
       std::nullopt, std::string(kIsAFolder),
       [](const fs::path& saves) { fs::remove(adopting_folder(saves) / "adopting.json"); }},
      // A link to itself where the unowned save's folder is: the look for it errs, which counts
      // as the save being there.
      {"an unowned save that cannot be looked for", true,
       [](const fs::path& saves) {
         // The link needs this name, which the folder holding the unowned save has already taken.
         fs::remove_all(saves / "room");
         // The target is relative to the link's own folder, so `room` leads back to itself and
         // resolving it ends in ELOOP, 40 on Linux.
         fs::create_directory_symlink("room", saves / "room");
       },
       std::nullopt, "Too many levels of symbolic links (os error 40)",
       [](const fs::path& saves) {
         // remove() takes the link itself and does not follow it; the save that `prepare` deleted
         // is then written anew.
         fs::remove(saves / "room");
         write_file(unowned(saves), kUnownedSave);
       }},
      {"blocked by an adopted.json that is not JSON", false,
       [](const fs::path& saves) { write_file(saves / "adopted.json", "not json"); }},
      {"adopted by another account, the adoption lock's open failing", false,
       [](const fs::path& saves) { write_adopted(saves, "account-2"); },
       StepFault{FileStep::open_lock, 1}},
      {"the account's own save, the adoption lock's open failing", false,
       [](const fs::path& saves) {
         // Its 2 runs tell this save from the unowned one, which has 7.
         write_file(adopting_folder(saves) / "save.json", R"({"position": [0, 0, 0], "runs": 2})");
       },
       StepFault{FileStep::open_lock, 1}},
  };
  // The table is static, so the reference stays valid after the call.
  return rows;
}

}  // namespace quorin::testing
