#include "app/netrc.h"

namespace zavli {

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Splits the text into tokens and knows its lines, which macdef and comments
// need.
class TokenReader {
 public:
  explicit TokenReader(std::string_view text) : text_(text) {}

  // The next token into token, telling whether it was quoted; false at the
  // end of the text or at a quoted token that is not closed on its line.
  bool Next(std::string& token, bool& quoted) {
    while (pos_ < text_.size() && IsSeparator(text_[pos_])) Advance();
    if (pos_ == text_.size()) return false;
    token.clear();
    quoted = text_[pos_] == '"';
    if (!quoted) {
      while (pos_ < text_.size() && !IsSeparator(text_[pos_])) token += text_[pos_++];
      return true;
    }
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '\n') {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c == '\\' && pos_ < text_.size() && text_[pos_] != '\n') c = Escaped(text_[pos_++]);
      token += c;
    }
    badLine_ = line_;
    pos_ = text_.size();
    return false;
  }

  bool Next(std::string& token) {
    bool quoted = false;
    return Next(token, quoted);
  }

  // Past the end of the current line.
  void SkipRestOfLine() {
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    if (pos_ < text_.size()) Advance();
  }

  // Past the text of a macro, which begins at the current line and ends with
  // the first empty line (an empty line of a file with CR LF line ends too).
  void SkipMacroText() {
    while (pos_ < text_.size()) {
      const std::size_t start = pos_;
      SkipRestOfLine();
      std::string_view line = text_.substr(start, pos_ - start);
      if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
      if (line.empty() || line == "\r") return;
    }
  }

  int BadLine() const { return badLine_; }

 private:
  static char Escaped(char c) {
    switch (c) {
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      default:
        return c;
    }
  }

  void Advance() {
    if (text_[pos_] == '\n') ++line_;
    ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int badLine_ = 0;
};

enum class Keyword { kUnknown, kMachine, kDefault, kLogin, kPassword, kAccount, kMacdef };

Keyword KeywordOf(std::string_view token) {
  struct Name {
    const char* text;
    Keyword keyword;
  };
  static constexpr Name kNames[] = {
      {"machine", Keyword::kMachine}, {"default", Keyword::kDefault},   {"login", Keyword::kLogin},
      {"password", Keyword::kPassword}, {"passwd", Keyword::kPassword}, {"account", Keyword::kAccount},
      {"macdef", Keyword::kMacdef},
  };
  for (const Name& name : kNames) {
    if (SameIgnoringCase(token, name.text)) return name.keyword;
  }
  return Keyword::kUnknown;
}

bool LoginFits(const TNetrcEntry& entry, std::string_view user) { return !entry.Login || *entry.Login == user; }

}  // namespace

TNetrc ParseNetrc(std::string_view Text) {
  TNetrc netrc;
  TokenReader in(Text);
  std::string token;
  bool quoted = false;
  std::string value;
  while (in.Next(token, quoted)) {
    if (!quoted && !token.empty() && token[0] == '#') {
      in.SkipRestOfLine();
      continue;
    }
    TNetrcEntry* entry = netrc.Entries.empty() ? nullptr : &netrc.Entries.back();
    switch (KeywordOf(token)) {
      case Keyword::kMachine:
        if (!in.Next(value)) break;
        netrc.Entries.push_back(TNetrcEntry{false, value, {}, {}});
        break;
      case Keyword::kDefault:
        netrc.Entries.push_back(TNetrcEntry{true, {}, {}, {}});
        break;
      case Keyword::kLogin:
        if (in.Next(value) && entry != nullptr) entry->Login = value;
        break;
      case Keyword::kPassword:
        if (in.Next(value) && entry != nullptr) entry->Password = value;
        break;
      case Keyword::kAccount:
        // The tool never sends ACCT; the value is read past all the same.
        in.Next(value);
        break;
      case Keyword::kMacdef:
        in.SkipRestOfLine();
        in.SkipMacroText();
        break;
      case Keyword::kUnknown:
        break;
    }
  }
  netrc.BadLine = in.BadLine();
  return netrc;
}

const TNetrcEntry* FindNetrcEntry(const TNetrc& Netrc, std::string_view Host, std::string_view User) {
  for (const TNetrcEntry& entry : Netrc.Entries) {
    if (!entry.Default && SameIgnoringCase(entry.Machine, Host) && LoginFits(entry, User)) return &entry;
  }
  for (const TNetrcEntry& entry : Netrc.Entries) {
    if (entry.Default && LoginFits(entry, User)) return &entry;
  }
  return nullptr;
}

}  // namespace zavli
