/*
 * Connects stored form descriptions to the FTP client component. Registration hands the class
 * registry one setter function, and that setter turns each stored property value into a typed
 * assignment on the client. Scalars are read straight from the value, while enumerations and sets
 * first go through tables that map stored identifiers to members. An unknown property name is
 * reported by returning false, an unknown identifier by throwing EReadError.
 */
#include "ftp/register_ftp_client.h"

#include <initializer_list>
#include <utility>

#include "ftp/ftp_client.h"
#include "platform/vcl/class_registry.h"
#include "platform/vcl/exceptions.h"

namespace zavli {

namespace {

// The member of an enumeration whose stored name is value's identifier; a name
// the enumeration does not have is a fault of the description.
template <class T>
T EnumValue(const std::string& property, const TPropertyValue& value,
            std::initializer_list<std::pair<const char*, T>> members) {
  // The comparison below is exact, case included: "ftpsocks5" does not match "ftpSocks5" and ends
  // in the exception.
  const std::string& name = value.AsIdent(property);
  for (const auto& [text, member] : members) {
    if (name == text) return member;
  }
  throw EReadError("Invalid property value for " + property + ": " + name);
}

TFtpShareMode ShareModeValue(const std::string& property, const TPropertyValue& value) {
  return EnumValue<TFtpShareMode>(property, value,
                                  {{"ftpShareCompat", ftpShareCompat},
                                   {"ftpShareExclusive", ftpShareExclusive},
                                   {"ftpShareDenyWrite", ftpShareDenyWrite},
                                   {"ftpShareDenyRead", ftpShareDenyRead},
                                   {"ftpShareDenyNone", ftpShareDenyNone}});
}

TFtpConnectionType ConnectionTypeValue(const std::string& property, const TPropertyValue& value) {
  return EnumValue<TFtpConnectionType>(property, value,
                                       {{"ftpDirect", ftpDirect},
                                        {"ftpProxy", ftpProxy},
                                        {"ftpSocks4", ftpSocks4},
                                        {"ftpSocks4A", ftpSocks4A},
                                        {"ftpSocks5", ftpSocks5}});
}

// Each identifier of the set is wrapped in a value of its own, so that it takes the same lookup
// and raises the same error as a single enumeration value. An empty set gives a
// default-constructed TFtpOptions.
TFtpOptions OptionsValue(const std::string& property, const TPropertyValue& value) {
  TFtpOptions options;
  for (const std::string& item : value.AsSet(property)) {
    TPropertyValue member;
    member.Kind = TPropertyValue::TKind::pvIdent;
    member.Text = item;
    options.Include(EnumValue<TFtpOption>(
        property, member, {{"ftpAcceptLF", ftpAcceptLF}, {"ftpNoAutoResumeAt", ftpNoAutoResumeAt}}));
  }
  return options;
}

// The cast is unchecked, so component must be a TFtpClient; registering the setter for that class
// alone is what upholds this. Each value is converted before the client is touched, so a
// conversion that throws leaves the property as it was.
bool SetFtpClientProperty(TComponent* component, const std::string& property, const TPropertyValue& value) {
  auto* client = static_cast<TFtpClient*>(component);
  if (property == "Timeout") {
    client->Timeout = value.AsInteger(property);
  } else if (property == "MultiThreaded") {
    client->MultiThreaded = value.AsBoolean(property);
  } else if (property == "Port") {
    client->Port = value.AsString(property);
  } else if (property == "LocalAddr") {
    client->LocalAddr = value.AsString(property);
  } else if (property == "DisplayFileFlag") {
    client->DisplayFileFlag = value.AsBoolean(property);
  } else if (property == "Binary") {
    client->SetBinary(value.AsBoolean(property));
  } else if (property == "ShareMode") {
    client->SetShareMode(ShareModeValue(property, value));
  } else if (property == "Options") {
    client->Options = OptionsValue(property, value);
  } else if (property == "ConnectionType") {
    client->SetConnectionType(ConnectionTypeValue(property, value));
  } else {
    return false;
  }
  return true;
}

}  // namespace

void RegisterFtpClient() { RegisterComponentClass<TFtpClient>("TFtpClient", SetFtpClientProperty); }

}  // namespace zavli
