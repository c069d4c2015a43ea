/*
 * Gathers the registration of the support components, here one, behind a single call.
 */
#include "components/register_components.h"

#include "components/quick_log_file.h"

namespace zavli {

void RegisterSupportComponents() {
  RegisterQuickLogFile();
}

}  // namespace zavli
