// Byte-exact transfers through the whole engine against pyftpdlib, in every
// run (it needs neither root nor a system service).
#include <gtest/gtest.h>

#include "tests/fixtures/pyftpd_server.h"
#include "tests/transfer/client_harness.h"

namespace zavli {
namespace {

class PyftpdRoundTrip : public ::testing::TestWithParam<testing::ModeCase> {
 protected:
  void SetUp() override {
    if (!server_.Available()) GTEST_SKIP() << server_.WhyUnavailable();
  }
  test::PyFtpdServer server_;
  testing::TempDir local_;
};

TEST_P(PyftpdRoundTrip, EverySizeGoesUpAndComesBackByteForByte) {
  testing::CheckRoundTrips({server_.PortText(), server_.User(), server_.Password(), "/", server_.Root()},
                           GetParam().passive, GetParam().binary, local_);
}

// Binary only: pyftpdlib converts line ends itself in ASCII mode, so its
// ASCII copies differ on purpose (vsftpd, which converts nothing, checks the
// client's ASCII transfers byte for byte). Active mode here also covers a
// server that connects to the data port as soon as it has the PORT command.
INSTANTIATE_TEST_SUITE_P(Modes, PyftpdRoundTrip,
                         ::testing::Values(testing::ModeCase{true, true}, testing::ModeCase{false, true}),
                         testing::ModeName);

}  // namespace
}  // namespace zavli
