#include "app/secret_mask.h"

#include <algorithm>

#include "platform/rtl/escape_controls.h"

namespace zavli {

TSecretMask SecretMask;

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameLettersAt(std::string_view Line, std::size_t At, std::string_view Secret) {
  for (std::size_t i = 0; i < Secret.size(); ++i) {
    if (Lower(Line[At + i]) != Lower(Secret[i])) return false;
  }
  return true;
}

}  // namespace

void TSecretMask::Add(std::string_view Secret) {
  if (Secret.size() < kShortest) return;
  // A line that has been escaped already holds the escaped form of a secret
  // with control characters or backslashes in it.
  for (const std::string& form : {std::string(Secret), EscapeControls(Secret)}) {
    if (std::find(FSecrets.begin(), FSecrets.end(), form) == FSecrets.end()) FSecrets.push_back(form);
  }
}

std::string TSecretMask::Mask(std::string_view Line) const {
  std::vector<bool> hidden;
  for (const std::string& secret : FSecrets) {
    if (secret.size() > Line.size()) continue;
    for (std::size_t at = 0; at + secret.size() <= Line.size(); ++at) {
      if (!SameLettersAt(Line, at, secret)) continue;
      hidden.resize(Line.size(), false);
      std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(at),
                hidden.begin() + static_cast<std::ptrdiff_t>(at + secret.size()), true);
    }
  }
  if (hidden.empty()) return std::string(Line);
  std::string masked;
  masked.reserve(Line.size());
  for (std::size_t i = 0; i < Line.size(); ++i) {
    if (!hidden[i]) {
      masked += Line[i];
    } else if (i == 0 || !hidden[i - 1]) {
      masked += kMasked;
    }
  }
  return masked;
}

std::string ShownText(std::string_view Text) { return EscapeControls(SecretMask.Mask(Text)); }

}  // namespace zavli
