#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/run_record.h"
#include "ftp/ftp_types.h"

namespace zavli {

class TCustomFtpCli;
class TTransferJob;
struct TJobOutcome;

// What the command line asked the run to do.
struct TReportRequest {
  std::string Operation;  // "get" or "put"
  std::string Host;
  std::string Port;  // plain decimal
  std::string RemoteDir;
  std::string RemoteFile;
  std::string LocalFile;
  bool Binary = true;
  bool Passive = true;
};

// How the run ended, as its report lines, the result file and the exit
// status tell it.
struct TReportEnding {
  uint16_t Result = 0;  // the number the result file holds
  int ExitStatus = 1;
  // The StatusCode and LastResponse lines; none when the run ended before
  // anything was asked of a server (a target that must not be written).
  std::optional<int32_t> StatusCode;
  std::string LastResponse;
  std::string Error;  // the text of "Error = N (...)"; empty for success
  TRunRecord Record;
  std::string ServerAddress;
  TFtpSessionTls Tls;
};

// Everything a report tells.
struct TReportFacts {
  TReportRequest Request;
  std::chrono::system_clock::time_point StartedAt;
  // None while the run goes on: the provisional report.
  std::optional<TReportEnding> Ending;
  std::chrono::system_clock::time_point EndedAt;
  double Seconds = 0;
  std::map<std::string, std::string> Settings;
};

// The report as one JSON object on one line with its LF (the layout of
// version 1, whose names stay). Every text passes the run's secret mask;
// texts from the server and the run's error texts read as the dialogue shows
// them, and any other text that is not UTF-8 does too, so that the object is
// always valid JSON. On the loop's thread (the mask).
std::string RunReportText(const TReportFacts& Facts);

// The report file that ZAVLI_FTP_REPORT_FILE names, written whole at the
// start of a run (provisional: "running", 426, so that a run that never ends
// its report leaves no earlier success there) and at its end, each time as a
// new file renamed over the name, under the result file's rules. Nothing is
// written when the variable is unset. On the loop's thread.
class TRunReport {
 public:
  // A get or put is about to start (from FormShow).
  void RunStarting(const TReportRequest& Request);
  // The run has ended (the job's Ended): Result and ErrorText as the report
  // lines and the result file have them.
  void RunEnded(const TJobOutcome& Outcome, uint16_t Result, const std::string& ErrorText, int ExitStatus,
                const TTransferJob& Job, const TCustomFtpCli& Client);
  // The program ends with the run's report still to come (the window was
  // closed first, the run could not start): the result file holds the
  // provisional result, Text says why.
  void ProgramEnding(const std::string& Text, int ExitStatus, const TTransferJob& Job, const TCustomFtpCli& Client);

 private:
  void WriteFinal(TReportEnding Ending);
  bool Write(const TReportFacts& Facts, std::string& Why) const;

  TReportFacts FFacts;
  std::chrono::steady_clock::time_point FStarted;
  bool FPending = false;
};

// Whether the report file can be written as it stands (see
// CheckReplaceable): false, with the one line for standard error in
// Refusal, for a FIFO, a device, a folder, or a link another user planted in
// a shared folder. From main, before anything is touched.
bool ReportFileAcceptable(std::string& Refusal);

}  // namespace zavli
