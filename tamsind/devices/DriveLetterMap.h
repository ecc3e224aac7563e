// Which device node serves each drive letter of a drive path "\\.\X:". Drives A and
// B are the first two floppy drives unless the operator says otherwise; other
// letters exist only when the operator names them ("-drive X:/dev/node").
//
// Owned by the server; filled while the options are read, then only looked up.
// Server thread only.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace tamsind {

class DriveLetterMap {
 public:
  DriveLetterMap();

  // Adds or replaces a letter from "X:/dev/node"; false when the text is not of
  // that form (a letter, a colon, an absolute path).
  bool Assign(const std::string& assignment);

  // The node of `letter` (either case); none when the letter is not mapped.
  std::optional<std::string> NodeFor(char letter) const;

 private:
  static constexpr std::size_t kLetters = 26;
  std::array<std::string, kLetters> aNodes;
};

}  // namespace tamsind
