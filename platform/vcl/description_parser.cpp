/*
 * Turns form text into a flat list of objects, one line at a time. ParseDescription cuts off each
 * line and gives it to a fresh LineReader, whose cursor only moves forward: Accept tries a
 * character, Expect insists on it, and Identifier and Value consume a token. The first word of a
 * line decides whether a new object starts or the last one gains a property, so the order of lines
 * matters. The first error throws, and no partial list comes back.
 */
#include "platform/vcl/description_parser.h"

#include <cctype>

#include "platform/vcl/exceptions.h"

namespace zavli {

namespace {

// Views the line without copying it, so the text must outlive the reader.
class LineReader {
 public:
  LineReader(std::string_view line, int number) : line_(line), number_(number) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw EReadError("Form description, line " + std::to_string(number_) + ": " + what);
  }
  void SkipBlanks() {
    while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos_ >= line_.size();
  }
  bool Accept(char c) {
    SkipBlanks();
    if (pos_ < line_.size() && line_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Accept(c)) Fail(std::string("'") + c + "' expected");
  }
  // Identifiers may be dotted, for nested properties such as Font.Name.
  std::string Identifier() {
    SkipBlanks();
    // The casts below keep a byte above 127 from reaching isalnum as a negative int, which is
    // undefined.
    const std::size_t start = pos_;
    while (pos_ < line_.size() &&
           (std::isalnum(static_cast<unsigned char>(line_[pos_])) || line_[pos_] == '_' || line_[pos_] == '.')) {
      ++pos_;
    }
    // A digit may follow but not lead: Font2 passes, 2Font fails.
    if (pos_ == start || std::isdigit(static_cast<unsigned char>(line_[start]))) Fail("identifier expected");
    return std::string(line_.substr(start, pos_ - start));
  }
  TPropertyValue Value() {
    SkipBlanks();
    if (pos_ >= line_.size()) Fail("value expected");
    TPropertyValue value;
    const char c = line_[pos_];
    if (c == '"') {
      value.Kind = TPropertyValue::TKind::pvString;
      value.Text = QuotedString();
    } else if (c == '-' || c == '+' || std::isdigit(static_cast<unsigned char>(c))) {
      value.Kind = TPropertyValue::TKind::pvNumber;
      // Text keeps the sign, so -460 is stored as "-460"; conversion waits until AsInteger is
      // called.
      const std::size_t start = pos_++;
      while (pos_ < line_.size() && std::isdigit(static_cast<unsigned char>(line_[pos_]))) ++pos_;
      value.Text = std::string(line_.substr(start, pos_ - start));
    } else if (c == '[') {
      ++pos_;
      value.Kind = TPropertyValue::TKind::pvSet;
      // [] is an empty set; otherwise an identifier must follow each comma, so [a,] fails.
      if (!Accept(']')) {
        do value.Items.push_back(Identifier());
        while (Accept(','));
        Expect(']');
      }
    } else {
      value.Kind = TPropertyValue::TKind::pvIdent;
      value.Text = Identifier();
    }
    return value;
  }

 private:
  std::string QuotedString() {
    std::string text;
    ++pos_;  // the opening quote
    while (pos_ < line_.size() && line_[pos_] != '"') {
      char c = line_[pos_++];
      if (c == '\\') {
        // A backslash that ends the line leaves the loop and is reported below as an unterminated
        // string.
        if (pos_ >= line_.size()) break;
        c = line_[pos_++];
        if (c == 'n') {
          c = '\n';
        } else if (c != '"' && c != '\\') {
          Fail("unknown escape in string");
        }
      }
      text += c;
    }
    if (pos_ >= line_.size()) Fail("unterminated string");
    ++pos_;
    return text;
  }

  std::string_view line_;
  int number_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<TObjectDescription> ParseDescription(std::string_view text) {
  std::vector<TObjectDescription> objects;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    LineReader reader(line, number);
    // A # starts a comment only as the first non-blank character; after a value it fails as
    // trailing text.
    if (reader.AtEnd() || reader.Accept('#')) continue;
    const std::string word = reader.Identifier();
    if (word == "object") {
      TObjectDescription object;
      object.Line = number;
      object.Name = reader.Identifier();
      reader.Expect(':');
      object.ClassName = reader.Identifier();
      if (!reader.AtEnd()) reader.Fail("end of line expected");
      objects.push_back(std::move(object));
      continue;
    }
    if (objects.empty()) reader.Fail("property outside an object");
    reader.Expect('=');
    TPropertyValue value = reader.Value();
    if (!reader.AtEnd()) reader.Fail("end of line expected");
    // A repeated property is kept twice, in written order.
    objects.back().Properties.emplace_back(word, std::move(value));
  }
  return objects;
}

}  // namespace zavli
