#pragma once

#include <cstdint>
#include <string_view>

namespace zavli {

// The size a server announces in its preliminary reply to RETR, in the form
// most servers write it: "150 Opening BINARY mode data connection for f.bin
// (1000000 bytes)." The last "(" + decimal digits + " bytes" + ")" of the
// line counts ("bytes" in any letter case), since a file name before it may
// hold the same pattern. Only the server's own words announce a size: a
// group that lies wholly inside an echo of FileName (the name asked for, or
// its last path component) is part of the name, as in "150 Opening BINARY
// mode data connection for a (5 bytes).bin." -1 when the line has none, or
// its number does not fit 64 bits.
int64_t AnnouncedTransferSize(std::string_view Reply, std::string_view FileName = {});

// Whether Received bytes make the whole of an announced size. A transfer
// resumed at ResumedAt counts from there: servers announce either the whole
// file (vsftpd) or what is left of it, and both are taken.
bool IsAnnouncedSize(int64_t Announced, int64_t Received, int64_t ResumedAt);

}  // namespace zavli
