// The run's report: the whole run as one JSON object, from the command line,
// the run's record and outcome, and what the client reached; written through
// the replacement file, as the result file is.
#include "app/run_report.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "app/failure_summary.h"
#include "app/result_file.h"
#include "app/run_environment.h"
#include "app/secret_mask.h"
#include "app/transfer_job.h"
#include "ftp/ftp_cli.h"
#include "platform/rtl/escape_controls.h"
#include "platform/rtl/replacement_file.h"

namespace zavli {

namespace {

// Keys in the order they are written, which the README's example shows.
using TJson = nlohmann::ordered_json;

constexpr int kLayoutVersion = 1;

// A text from the server, or made of what it said: as the dialogue shows it
// (masked, its controls escaped), and UTF-8.
TJson ShownString(const std::string& Text) { return EscapeControlsToUtf8(SecretMask.Mask(Text)); }

// A text of the command line or the settings: exact (JSON escapes its
// controls), masked; shown as the dialogue shows it when it is not UTF-8,
// which no JSON string can carry.
TJson GivenString(const std::string& Text) {
  std::string masked = SecretMask.Mask(Text);
  if (IsUtf8(masked)) return masked;
  return EscapeControlsToUtf8(masked);
}

// RFC 3339 in UTC with milliseconds: "2024-03-01T12:00:00.123Z".
std::string Timestamp(std::chrono::system_clock::time_point At) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(At.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[96];  // room for any int the fields could hold
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

double Milliseconds(double Seconds) { return std::round(Seconds * 1000) / 1000; }

TJson PortNumber(const std::string& Port) {
  int value = 0;
  if (!ParseNonNegativeDecimal(Port.c_str(), value)) return nullptr;
  return value;
}

TJson ErrorOf(uint16_t Result, const std::string& Error) {
  if (Result == 0) return nullptr;
  return ShownString(Error);
}

TJson AttemptsOf(const TRunRecord& Record) {
  TJson attempts = TJson::array();
  for (const TAttemptRecord& attempt : Record.Attempts) {
    attempts.push_back({{"started_at", Timestamp(attempt.StartedAt)},
                        {"seconds", Milliseconds(attempt.Seconds)},
                        {"bytes", attempt.Bytes},
                        {"resumed_at", attempt.ResumedAt},
                        {"result", attempt.Result},
                        {"error", ErrorOf(attempt.Result, attempt.Error)}});
  }
  return attempts;
}

TJson RetryWaitsOf(const TRunRecord& Record) {
  TJson waits = TJson::array();
  for (const double wait : Record.RetryWaits) waits.push_back(Milliseconds(wait));
  return waits;
}

// The last check after a transfer that the run made; null when none was.
TJson VerificationOf(const TRunRecord& Record) {
  for (auto attempt = Record.Attempts.rbegin(); attempt != Record.Attempts.rend(); ++attempt) {
    const TVerificationRecord& check = attempt->Verification;
    if (check.Method.empty()) continue;
    return {{"method", check.Method}, {"remote", check.Remote}, {"local", check.Local}, {"match", check.Match}};
  }
  return nullptr;
}

TJson TlsOf(const TFtpSessionTls& Tls) {
  if (Tls.Protocol.empty()) return nullptr;
  TJson data = TJson::array();
  for (const bool resumed : Tls.DataResumed) data.push_back({{"resumed", resumed}});
  return {{"version", Tls.Protocol}, {"cipher", Tls.Cipher}, {"data_connections", data}};
}

TJson SettingsOf(const std::map<std::string, std::string>& Settings) {
  TJson settings = TJson::object();
  for (const auto& [name, value] : Settings) settings[name] = GivenString(value);
  return settings;
}

int64_t BytesOf(const TRunRecord& Record) {
  int64_t bytes = 0;
  for (const TAttemptRecord& attempt : Record.Attempts) bytes += attempt.Bytes;
  return bytes;
}

}  // namespace

std::string RunReportText(const TReportFacts& Facts) {
  const TReportRequest& request = Facts.Request;
  const TReportEnding* ending = Facts.Ending ? &*Facts.Ending : nullptr;
  const TRunRecord none;
  const TRunRecord& record = ending != nullptr ? ending->Record : none;
  const int64_t bytes = BytesOf(record);
  const double seconds = ending != nullptr ? Milliseconds(Facts.Seconds) : 0;
  TJson report;
  report["version"] = kLayoutVersion;
  report["tool_version"] = ZAVLI_VERSION;
  report["state"] = ending != nullptr ? "done" : "running";
  report["operation"] = request.Operation;
  report["host"] = GivenString(request.Host);
  report["port"] = PortNumber(request.Port);
  report["remote_dir"] = GivenString(request.RemoteDir);
  report["remote_file"] = GivenString(request.RemoteFile);
  report["local_file"] = GivenString(request.LocalFile);
  report["mode"] = request.Binary ? "binary" : "ascii";
  report["passive"] = request.Passive;
  report["result"] = ending != nullptr ? ending->Result : kProvisionalResult;
  report["exit_status"] = ending != nullptr ? TJson(ending->ExitStatus) : TJson(nullptr);
  report["status_code"] = ending != nullptr && ending->StatusCode ? TJson(*ending->StatusCode) : TJson(nullptr);
  report["last_response"] =
      ending != nullptr && ending->StatusCode ? ShownString(ending->LastResponse) : TJson(nullptr);
  report["error"] = ending != nullptr ? ErrorOf(ending->Result, ending->Error) : TJson(nullptr);
  report["bytes"] = bytes;
  report["seconds"] = seconds;
  report["bytes_per_second"] = seconds > 0 ? std::llround(static_cast<double>(bytes) / seconds) : 0;
  report["started_at"] = Timestamp(Facts.StartedAt);
  report["ended_at"] = ending != nullptr ? TJson(Timestamp(Facts.EndedAt)) : TJson(nullptr);
  const bool reached = ending != nullptr && !ending->ServerAddress.empty();
  report["address"] = reached ? TJson(ending->ServerAddress) : TJson(nullptr);
  report["family"] =
      reached ? TJson(ending->ServerAddress.find(':') != std::string::npos ? "ipv6" : "ipv4") : TJson(nullptr);
  report["tls"] = ending != nullptr ? TlsOf(ending->Tls) : TJson(nullptr);
  report["attempts"] = AttemptsOf(record);
  report["retry_waits"] = RetryWaitsOf(record);
  report["verification"] = VerificationOf(record);
  // Why ZAVLI_FTP_ONLY_CHANGED left the transfer out, as the "! Skipped: "
  // line says it.
  report["skipped"] = record.Skipped ? ShownString(record.SkipReason) : TJson(nullptr);
  report["settings"] = SettingsOf(Facts.Settings);
  // Every text is UTF-8 by now; a replacement character is the last resort
  // that keeps the report whole should one slip through.
  return report.dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n";
}

void TRunReport::RunStarting(const TReportRequest& Request) {
  if (!RunEnvironment.ReportFile) return;
  FFacts = {};
  FFacts.Request = Request;
  FFacts.StartedAt = std::chrono::system_clock::now();
  FFacts.Settings = RunEnvironment.ReportedSettings;
  FStarted = std::chrono::steady_clock::now();
  FPending = true;
  // As with the result file, a failure here is told by the final write.
  std::string ignored;
  Write(FFacts, ignored);
}

void TRunReport::RunEnded(const TJobOutcome& Outcome, uint16_t Result, const std::string& ErrorText, int ExitStatus,
                          const TTransferJob& Job, const TCustomFtpCli& Client) {
  if (!FPending) return;
  TReportEnding ending;
  ending.Result = Result;
  ending.ExitStatus = ExitStatus;
  if (!Outcome.LocalRefusal) {
    ending.StatusCode = Outcome.StatusCode;
    ending.LastResponse = Outcome.LastResponse;
  }
  ending.Error = ErrorText;
  ending.Record = Job.Record();
  ending.ServerAddress = Client.GetServerAddress();
  ending.Tls = Client.GetSessionTls();
  WriteFinal(std::move(ending));
}

void TRunReport::ProgramEnding(const std::string& Text, int ExitStatus, const TTransferJob& Job,
                               const TCustomFtpCli& Client) {
  if (!FPending) return;
  TReportEnding ending;
  ending.Result = kProvisionalResult;
  ending.ExitStatus = ExitStatus;
  // What the server said last, as the run stood.
  ending.StatusCode = Client.GetStatusCode();
  ending.LastResponse = Client.GetLastResponse();
  ending.Error = Text;
  ending.Record = Job.RecordSoFar(kProvisionalResult, Text);
  ending.ServerAddress = Client.GetServerAddress();
  ending.Tls = Client.GetSessionTls();
  WriteFinal(std::move(ending));
}

void TRunReport::WriteFinal(TReportEnding Ending) {
  FPending = false;
  FFacts.Ending = std::move(Ending);
  FFacts.EndedAt = std::chrono::system_clock::now();
  FFacts.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStarted).count();
  std::string why;
  if (Write(FFacts, why)) return;
  WriteStandardErrorLine("zavli_ftp: could not write " + EscapeControls(*RunEnvironment.ReportFile) + ": " + why);
}

bool TRunReport::Write(const TReportFacts& Facts, std::string& Why) const {
  // A new file gets what the caller's umask leaves of 0666, as the result
  // file does.
  return ReplaceFileWith(*RunEnvironment.ReportFile, RunReportText(Facts), 0666, Why);
}

bool ReportFileAcceptable(std::string& Refusal) {
  if (!RunEnvironment.ReportFile) return true;
  std::string why;
  if (CheckReplaceable(*RunEnvironment.ReportFile, why)) return true;
  Refusal = "zavli_ftp: ZAVLI_FTP_REPORT_FILE \"" + EscapeControls(*RunEnvironment.ReportFile) +
            "\" cannot be replaced: " + EscapeControls(why);
  return false;
}

}  // namespace zavli
