#include "app/server_features.h"

#include <algorithm>
#include <cctype>

namespace zavli {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trimmed(std::string_view Text) {
  const std::size_t first = Text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return Text.substr(first, Text.find_last_not_of(kBlanks) - first + 1);
}

std::string UpperCase(std::string_view Text) {
  std::string upper(Text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The three-digit code a reply line starts with, followed by '-' or a blank
// (or nothing); -1 for a line that starts otherwise.
int ReplyCodeOf(std::string_view Line) {
  if (Line.size() < 3 || !std::all_of(Line.begin(), Line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  if (Line.size() > 3 && Line[3] != '-' && Line[3] != ' ') return -1;
  return (Line[0] - '0') * 100 + (Line[1] - '0') * 10 + (Line[2] - '0');
}

// HASH's list, "SHA-1;SHA-256*;SHA-512;MD5": the algorithms we know, in its
// order, and the one marked as in use.
void ReadHashList(std::string_view List, TServerFeatures& Features) {
  while (!List.empty()) {
    const std::size_t semicolon = List.find(';');
    std::string_view item = Trimmed(List.substr(0, semicolon));
    List = semicolon == std::string_view::npos ? std::string_view() : List.substr(semicolon + 1);
    const bool selected = !item.empty() && item.back() == '*';
    if (selected) item = Trimmed(item.substr(0, item.size() - 1));
    TFtpDigestAlgorithm algorithm = ftpDigestNone;
    if (!DigestAlgorithmFromName(item, algorithm)) continue;
    if (std::find(Features.HashAlgorithms.begin(), Features.HashAlgorithms.end(), algorithm) ==
        Features.HashAlgorithms.end()) {
      Features.HashAlgorithms.push_back(algorithm);
    }
    if (selected) Features.HashSelected = algorithm;
  }
}

void ReadFeature(const TServerFeatures::TFeature& Feature, TServerFeatures& Features) {
  const std::string& name = Feature.Name;
  if (name == "SIZE") Features.Size = true;
  if (name == "MDTM") Features.Mdtm = true;
  if (name == "MFMT") Features.Mfmt = true;
  if (name == "REST" && UpperCase(Trimmed(Feature.Parameters)).rfind("STREAM", 0) == 0) Features.RestStream = true;
  if (name == "HASH") ReadHashList(Feature.Parameters, Features);
  for (int a = ftpDigestSha512; a <= ftpDigestCrc32; ++a) {
    if (name == XDigestCommand(static_cast<TFtpDigestAlgorithm>(a))) Features.XDigest[a] = true;
  }
}

}  // namespace

bool TServerFeatures::Offers(std::string_view Feature) const {
  const std::string wanted = UpperCase(Feature);
  return std::any_of(Lines.begin(), Lines.end(), [&](const TFeature& line) { return line.Name == wanted; });
}

TFtpDigestAlgorithm TServerFeatures::StrongestHash() const {
  // The algorithms are numbered strongest first.
  TFtpDigestAlgorithm best = ftpDigestNone;
  for (TFtpDigestAlgorithm algorithm : HashAlgorithms) {
    if (best == ftpDigestNone || algorithm < best) best = algorithm;
  }
  return best;
}

TFtpDigestAlgorithm TServerFeatures::StrongestXDigest() const {
  for (int a = ftpDigestSha512; a <= ftpDigestCrc32; ++a) {
    if (XDigest[a]) return static_cast<TFtpDigestAlgorithm>(a);
  }
  return ftpDigestNone;
}

TServerFeatures ParseFeatures(const std::vector<std::string>& ReplyLines) {
  TServerFeatures features;
  if (ReplyLines.empty() || ReplyCodeOf(ReplyLines.back()) != 211) return features;
  features.Answered = true;
  // The first line and the last carry the code and a text of the server's;
  // the features are the lines between, each indented by one blank. Some
  // servers repeat the code on every line ("211-SIZE"), or indent nothing.
  for (std::size_t i = 1; i + 1 < ReplyLines.size(); ++i) {
    std::string_view line = ReplyLines[i];
    if (ReplyCodeOf(line) == 211 && line.size() > 3 && line[3] == '-') line.remove_prefix(4);
    line = Trimmed(line);
    if (line.empty()) continue;
    const std::size_t blank = line.find_first_of(kBlanks);
    TServerFeatures::TFeature feature;
    feature.Name = UpperCase(line.substr(0, blank));
    if (blank != std::string_view::npos) feature.Parameters = std::string(Trimmed(line.substr(blank)));
    ReadFeature(feature, features);
    features.Lines.push_back(std::move(feature));
  }
  return features;
}

const char* XDigestCommand(TFtpDigestAlgorithm Algorithm) {
  switch (Algorithm) {
    case ftpDigestSha512:
      return "XSHA512";
    case ftpDigestSha256:
      return "XSHA256";
    case ftpDigestSha1:
      return "XSHA1";
    case ftpDigestMd5:
      return "XMD5";
    case ftpDigestCrc32:
      return "XCRC";
    case ftpDigestNone:
      break;
  }
  return "";
}

}  // namespace zavli
