#include "app/remote_temporary_name.h"

#include <random>

namespace zavli {

std::string TemporaryRemoteName(std::string_view Name, std::string_view Tag) {
  const std::size_t slash = Name.rfind('/');
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  std::string name(Name.substr(0, base));
  name += '.';
  name += Name.substr(base);
  name += ".zavli-";
  name += Tag;
  return name;
}

std::string RandomTemporaryTag() {
  static constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kCharacters - 2);
  std::string tag(6, '\0');
  for (char& c : tag) c = kCharacters[pick(source)];
  return tag;
}

}  // namespace zavli
