#pragma once

namespace zavli {

// Registers every support component of this library with the class registry
// (the component palette). From start-up, before forms are created.
void RegisterSupportComponents();

}  // namespace zavli
