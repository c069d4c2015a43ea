#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zavli {

// The secrets of the run (the password, and any other a setting brings),
// which no line the tool shows or writes may carry: a server may well repeat
// what it was sent ("530 Login incorrect for Zq9SecretPW"). Every line of the
// dialogue, the report, the log and standard error passes through Mask. On
// the loop's thread.
class TSecretMask {
 public:
  // Adds a secret. One of fewer than kShortest characters is ignored: it would
  // hide ordinary words and numbers, and tell little if it were shown.
  void Add(std::string_view Secret);
  // Line with every occurrence of a secret, in any letter case (as it stands,
  // in the other of Latin-1 and UTF-8, or as escaped for display), replaced
  // by kMasked; overlapping or adjacent occurrences become one kMasked.
  std::string Mask(std::string_view Line) const;
  // Forgets every secret (for tests).
  void Clear() { FSecrets.clear(); }

  static constexpr std::size_t kShortest = 4;
  static constexpr std::string_view kMasked = "********";

 private:
  std::vector<std::string> FSecrets;
};

// The mask of this run: FormShow adds the password once it is known.
extern TSecretMask SecretMask;

// Text as the tool shows or writes it: the run's secrets masked, then every
// control character escaped (EscapeControls).
std::string ShownText(std::string_view Text);

}  // namespace zavli
