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

// Text taken as Latin-1 and written in UTF-8: a Latin-1 secret as a UTF-8
// server writes it back, or a UTF-8 one as a server that took its bytes for
// Latin-1 encodes it once more.
std::string Latin1AsUtf8(std::string_view Text) {
  std::string out;
  for (const char c : Text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// UTF-8 text whose characters all lie in Latin-1, as a Latin-1 server writes
// it back; "" for any other text.
std::string Utf8AsLatin1(std::string_view Text) {
  std::string out;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(Text[i]);
    if (byte < 0x80) {
      out += Text[i];
      continue;
    }
    const auto next = i + 1 < Text.size() ? static_cast<unsigned char>(Text[i + 1]) : 0;
    if ((byte != 0xC2 && byte != 0xC3) || (next & 0xC0) != 0x80) return {};
    out += static_cast<char>(((byte & 0x03) << 6) | (next & 0x3F));
    ++i;
  }
  return out;
}

}  // namespace

void TSecretMask::Add(std::string_view Secret) {
  if (Secret.size() < kShortest) return;
  // A server may write a secret back in the other encoding of the two FTP
  // servers use; and a line that has been escaped already holds the escaped
  // form of a secret with control characters or backslashes in it.
  std::vector<std::string> forms = {std::string(Secret)};
  if (std::any_of(Secret.begin(), Secret.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    forms.push_back(Latin1AsUtf8(Secret));
    if (std::string latin1 = Utf8AsLatin1(Secret); !latin1.empty()) forms.push_back(std::move(latin1));
  }
  for (const std::string& form : forms) {
    for (std::string shown : {form, EscapeControls(form)}) {
      if (std::find(FSecrets.begin(), FSecrets.end(), shown) == FSecrets.end()) FSecrets.push_back(std::move(shown));
    }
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
