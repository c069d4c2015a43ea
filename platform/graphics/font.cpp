/*
 * Stores font attributes and reports real changes through OnChange. Each setter returns early on
 * an equal value, so handlers run only when something differs.
 */
#include "platform/graphics/font.h"

namespace zavli {

void TFont::SetName(const std::string& Value) {
  if (Value.empty() || Value == FName) return;  // a font always has a face name
  FName = Value;
  Changed();
}

void TFont::SetPitch(TFontPitch Value) {
  if (Value == FPitch) return;
  FPitch = Value;
  Changed();
}

void TFont::SetColor(TColor Value) {
  if (Value == FColor) return;
  FColor = Value;
  Changed();
}

void TFont::SetSize(int Value) {
  if (Value == FSize) return;
  FSize = Value;
  Changed();
}

void TFont::Assign(const TFont& Source) {
  if (&Source == this) return;
  const bool differs = FName != Source.FName || FPitch != Source.FPitch || FColor != Source.FColor ||
                       FSize != Source.FSize;
  if (!differs) return;
  FName = Source.FName;
  FPitch = Source.FPitch;
  FColor = Source.FColor;
  FSize = Source.FSize;
  // Raised after all four fields are copied, so a handler never sees a half-assigned font.
  // Source's OnChange is not taken over.
  Changed();
}

void TFont::Changed() {
  if (OnChange) OnChange(this);
}

}  // namespace zavli
