#pragma once

#include <string>

#include "platform/graphics/color.h"
#include "platform/vcl/component.h"

namespace zavli {

enum TFontPitch : unsigned char { fpDefault = 0, fpVariable = 1, fpFixed = 2 };

// The description of a typeface. A canvas draws its text with the font it
// owns; whoever keeps a reference to that font hears of every change through
// OnChange, which is how a control re-measures its text when the font is set.
class TFont : public TObject {
 public:
  TFont() = default;
  TFont(const TFont&) = delete;
  TFont& operator=(const TFont&) = delete;

  const char* ClassName() const noexcept override { return "TFont"; }

  const std::string& GetName() const { return FName; }
  void SetName(const std::string& Value);
  TFontPitch GetPitch() const { return FPitch; }
  void SetPitch(TFontPitch Value);
  TColor GetColor() const { return FColor; }
  void SetColor(TColor Value);
  // The size in points (1/72 inch).
  int GetSize() const { return FSize; }
  void SetSize(int Value);

  // Copies every attribute of Source, raising OnChange once when anything
  // differed. Callable from anywhere.
  void Assign(const TFont& Source);

  // Raised after every change of an attribute, with this font as the sender.
  TNotifyEvent OnChange;

 private:
  void Changed();

  std::string FName = "MS Sans Serif";
  TFontPitch FPitch = fpDefault;
  TColor FColor = clBlack;
  int FSize = 8;
};

}  // namespace zavli
