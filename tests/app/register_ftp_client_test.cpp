#include "ftp/register_ftp_client.h"

#include <gtest/gtest.h>

#include <memory>

#include "ftp/ftp_client.h"
#include "platform/vcl/class_registry.h"
#include "platform/vcl/exceptions.h"

namespace zavli {
namespace {

TPropertyValue Ident(const std::string& text) { return {TPropertyValue::TKind::pvIdent, text, {}}; }

class RegisteredFtpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterFtpClient();
    entry = TClassRegistry::Instance().Find("TFtpClient");
    ASSERT_NE(entry, nullptr);
    client.reset(static_cast<TFtpClient*>(entry->Create(nullptr)));
  }
  bool Set(const std::string& property, const TPropertyValue& value) {
    return entry->SetProperty(client.get(), property, value);
  }

  const TRegisteredClass* entry = nullptr;
  std::unique_ptr<TFtpClient> client;
};

// The values the window's description stores for FtpClient1, each different
// from what the constructor leaves, so that every one is seen to arrive.
TEST_F(RegisteredFtpClient, StoredPropertiesReachTheClient) {
  EXPECT_TRUE(Set("Timeout", {TPropertyValue::TKind::pvNumber, "7", {}}));
  EXPECT_TRUE(Set("MultiThreaded", Ident("true")));
  EXPECT_TRUE(Set("Port", {TPropertyValue::TKind::pvString, "2121", {}}));
  EXPECT_TRUE(Set("LocalAddr", {TPropertyValue::TKind::pvString, "127.0.0.1", {}}));
  EXPECT_TRUE(Set("DisplayFileFlag", Ident("true")));
  EXPECT_TRUE(Set("Binary", Ident("false")));
  EXPECT_TRUE(Set("ShareMode", Ident("ftpShareDenyWrite")));
  EXPECT_TRUE(Set("Options", {TPropertyValue::TKind::pvSet, "", {"ftpNoAutoResumeAt"}}));
  EXPECT_TRUE(Set("ConnectionType", Ident("ftpSocks5")));

  EXPECT_EQ(client->Timeout, 7);
  EXPECT_TRUE(client->MultiThreaded);
  EXPECT_EQ(client->Port, "2121");
  EXPECT_EQ(client->LocalAddr, "127.0.0.1");
  EXPECT_TRUE(client->DisplayFileFlag);
  EXPECT_FALSE(client->GetBinary());
  EXPECT_EQ(client->GetShareMode(), ftpShareDenyWrite);
  EXPECT_EQ(client->Options, (TFtpOptions{ftpNoAutoResumeAt}));
  EXPECT_EQ(client->GetConnectionType(), ftpSocks5);
}

TEST_F(RegisteredFtpClient, FaultyValuesAreRefused) {
  EXPECT_FALSE(Set("HostName", {TPropertyValue::TKind::pvString, "h", {}}));
  EXPECT_THROW(Set("ShareMode", Ident("ftpShareSometimes")), EReadError);
  EXPECT_THROW(Set("Options", {TPropertyValue::TKind::pvSet, "", {"ftpAcceptLF", "ftpTypo"}}), EReadError);
  EXPECT_THROW(Set("ConnectionType", {TPropertyValue::TKind::pvString, "ftpDirect", {}}), EReadError);
  EXPECT_THROW(Set("Timeout", Ident("fifteen")), EReadError);
}

}  // namespace
}  // namespace zavli
