#pragma once

namespace zavli {

// Registers TFtpClient with the class registry (the component palette), with
// a setter for the properties a form description stores for it. From
// start-up, before forms are created.
void RegisterFtpClient();

}  // namespace zavli
