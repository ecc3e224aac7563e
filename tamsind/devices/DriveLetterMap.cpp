/*
 * Maps the 26 drive letters to device node paths in a fixed array, where an empty entry means the
 * letter is unmapped. The constructor presets A and B, and Assign parses operator text.
 */
#include "tamsind/devices/DriveLetterMap.h"

#include <cctype>

namespace tamsind {
namespace {

// Index of a drive letter, or -1 for any other character.
int LetterIndex(char letter) {
  // The character is cast to unsigned char before toupper, so bytes above 0x7F do not pass a
  // negative value.
  const unsigned char c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(letter)));
  return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

}  // namespace

DriveLetterMap::DriveLetterMap() {
  aNodes[0] = "/dev/fd0";
  aNodes[1] = "/dev/fd1";
}

bool DriveLetterMap::Assign(const std::string& assignment) {
  // At least four bytes are needed, so the path has a character after its slash: "E:/" is refused,
  // "E:/x" accepted.
  if (assignment.size() < 4 || assignment[1] != ':' || assignment[2] != '/') return false;
  const int index = LetterIndex(assignment[0]);
  if (index < 0) return false;
  // The node keeps its leading slash: "E:/dev/sr1" stores "/dev/sr1".
  aNodes[index] = assignment.substr(2);
  return true;
}

std::optional<std::string> DriveLetterMap::NodeFor(char letter) const {
  const int index = LetterIndex(letter);
  if (index < 0 || aNodes[index].empty()) return std::nullopt;
  return aNodes[index];
}

}  // namespace tamsind
