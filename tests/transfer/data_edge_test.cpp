// The data side of the client against a scripted server, for the orders of
// events and the faults that no real server makes on request.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/vcl/file_stream.h"
#include "tests/fixtures/loopback_listener.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/client_harness.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using testing::PatternBytes;
using testing::ReadFile;
using testing::ScriptedPeer;
using testing::TestFtpClient;
using testing::WriteFile;

class DataEdge : public ::testing::Test {
 protected:
  std::unique_ptr<TestFtpClient> NewClient(const ScriptedPeer& peer, bool passive) {
    auto client = std::make_unique<TestFtpClient>();
    testing::PointAtScriptedServer(*client, peer.Port(), local_.File("local.bin"), passive);
    return client;
  }
  // An upload sends up.bin; a download writes to local.bin.
  void Start(TestFtpClient& client, bool upload) {
    if (upload) {
      client.SetLocalFileName(local_.File("up.bin"));
      client.TransmitAsync();
    } else {
      client.ReceiveAsync();
    }
  }
  static void Finish(ScriptedPeer& peer, TestFtpClient& client) {
    ASSERT_TRUE(client.WaitDone()) << client.Transcript();
    EXPECT_EQ(peer.Finish(), "") << client.Transcript();
    EXPECT_EQ(client.doneCount, 1) << client.Transcript();
  }
  testing::TempDir local_;
};

// Both orders of the closing reply and the data close complete the download
// once, with one statistics line.
TEST_F(DataEdge, DownloadCompletesOnceWhicheverOfReplyAndCloseComesFirst) {
  const std::string bytes = PatternBytes(10000);
  for (bool replyFirst : {true, false}) {
    SCOPED_TRACE(replyFirst ? "226 first" : "close first");
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData() + ".\r\n");
      s.Expect("RETR remote.bin");
      const int data = s.AcceptData();
      s.Send("150 here it comes\r\n");
      s.SendData(data, bytes);
      if (replyFirst) {
        s.Pause(50);
        s.Send("226 done\r\n");
        s.Pause(100);
        s.CloseData(data);
      } else {
        s.CloseData(data);
        s.Pause(100);
        s.Send("226 done\r\n");
      }
      s.Expect("QUIT");
      s.Send("221 bye\r\n");
    });
    auto client = NewClient(peer, true);
    client->ReceiveAsync();
    Finish(peer, *client);
    EXPECT_EQ(client->doneError, 0);
    EXPECT_TRUE(ReadFile(local_.File("local.bin")) == bytes);
    int stats = 0;
    for (const auto& line : client->display) stats += line.rfind("! 10000 bytes received/sent in ", 0) == 0;
    EXPECT_EQ(stats, 1) << client->Transcript();
  }
}

struct ReplyCase {
  const char* name;
  bool upload;
  const char* first;  // the reply to RETR or STOR
  const char* final;  // the closing reply after the data, when first is 150
  uint16_t error;
  const char* errorMessage;  // checked when given
};

// A first reply outside the accepted ones fails the transfer with its code:
// 226 without 125/150 for a download, 151 for an upload (which only takes 125
// and 150). A code that is no reply code fails it at either of its replies
// with 500, never with 0, and the session ends with it.
TEST_F(DataEdge, RepliesOutsideTheAcceptedOnesFail) {
  const ReplyCase cases[] = {
      {"226 at once to RETR", false, "226 nothing to send\r\n", nullptr, 226, nullptr},
      {"151 to STOR", true, "151 odd\r\n", nullptr, 151, nullptr},
      {"550 to RETR", false, "550 no such file\r\n", nullptr, 550, nullptr},
      {"000 to RETR", false, "000 go\r\n", nullptr, 500, "500 Invalid reply code 000"},
      {"600 closing RETR", false, "150 sending\r\n", "600 done\r\n", 500, "500 Invalid reply code 600"},
      {"65536 to STOR", true, "65536 go\r\n", nullptr, 500, "500 Invalid reply code 65536"},
      {"99999 closing STOR", true, "150 go ahead\r\n", "99999 stored\r\n", 500, "500 Invalid reply code 99999"},
  };
  WriteFile(local_.File("up.bin"), PatternBytes(5000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
      const int data = s.AcceptData();
      s.Expect(c.upload ? "STOR remote.bin" : "RETR remote.bin");
      s.Send(c.first);
      if (c.final == nullptr || c.upload) {
        s.ReadDataToEnd(data);  // the client closes its end, at the refusal or the end of its file
      } else {
        s.SendData(data, "some bytes");
      }
      s.CloseData(data);
      if (c.final != nullptr) s.Send(c.final);
    });
    auto client = NewClient(peer, true);
    Start(*client, c.upload);
    Finish(peer, *client);
    EXPECT_EQ(client->doneError, c.error) << client->Transcript();
    EXPECT_EQ(client->GetRequestType(), c.upload ? ftpPutAsync : ftpReceiveAsync);
    EXPECT_FALSE(client->Shows("! 0 bytes")) << "no statistics for a refused transfer";
    if (c.errorMessage != nullptr) {
      EXPECT_EQ(client->GetErrorMessage(), c.errorMessage);
      EXPECT_FALSE(client->GetConnected());
    }
  }
}

// In active mode the upload starts once both the accept and the 150 are
// there, in either order, and sends the whole file once and in order.
TEST_F(DataEdge, ActiveUploadSendsOnceWhicheverOfAcceptAnd150ComesFirst) {
  const std::string bytes = PatternBytes(50000, 7);
  WriteFile(local_.File("up.bin"), bytes);
  for (bool replyFirst : {true, false}) {
    SCOPED_TRACE(replyFirst ? "150 before the accept" : "150 after the accept");
    std::string stored;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      const std::string port = s.Expect("PORT 127,0,0,1,");
      s.Send("200 port ok\r\n");
      s.Expect("STOR remote.bin");
      int data;
      if (replyFirst) {
        s.Send("150 go ahead\r\n");
        s.Pause(100);
        data = s.ConnectData(port);
      } else {
        data = s.ConnectData(port);
        s.Pause(100);
        s.Send("150 go ahead\r\n");
      }
      // Bytes sent back on an upload connection are read and dropped.
      s.SendData(data, std::string(5000, 'x'));
      stored = s.ReadDataToEnd(data);
      s.CloseData(data);
      s.Send("226 stored\r\n");
      s.Expect("QUIT");
      s.Send("221 bye\r\n");
    });
    auto client = NewClient(peer, false);
    client->SetLocalFileName(local_.File("up.bin"));
    client->TransmitAsync();
    Finish(peer, *client);
    EXPECT_EQ(client->doneError, 0) << client->Transcript();
    EXPECT_EQ(client->doneRequest, ftpPutAsync);
    EXPECT_TRUE(stored == bytes) << "stored " << stored.size() << " bytes of " << bytes.size();
  }
}

// A reset of the data connection in the middle ends the transfer with the
// reset's error word once the reply has come. An upload's bytes were all
// taken by the socket when the reset comes (the server reads none, and the
// file is larger than the kernel holds): the failed writes fail the upload.
TEST_F(DataEdge, DataResetMidTransferGivesTheResetsError) {
  WriteFile(local_.File("up.bin"), PatternBytes(8 * 1024 * 1024, 5));
  for (bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
      s.Expect(upload ? "STOR" : "RETR");
      const int data = s.AcceptData();
      s.Send(upload ? "150 go ahead\r\n" : "150 sending\r\n");
      if (!upload) s.SendData(data, PatternBytes(3000));
      s.Pause(100);
      s.ResetData(data);
      s.Pause(100);
      s.Send("226 done anyway\r\n");
      s.Pause(100);  // a failed request sends no QUIT
    });
    auto client = NewClient(peer, true);
    Start(*client, upload);
    Finish(peer, *client);
    EXPECT_EQ(client->doneError, WSAECONNRESET) << client->Transcript();
    // The server's word stays the last response; the error has its own text.
    EXPECT_EQ(client->GetLastResponse(), "226 done anyway");
    EXPECT_EQ(client->GetErrorMessage(),
              "500 Data connection closed. Connection reset by peer (Winsock error #10054)");
  }
}

// The data connection goes to the server the control connection reached,
// whatever address the 227 reply names; only its port is used.
TEST_F(DataEdge, PassiveReplyGivesOnlyThePortAndMayHaveBlanks) {
  const struct {
    const char* what;
    const char* host;  // the address pieces of the reply
    bool blanks;       // a blank before each port number, as some servers write
    const char* note;  // the "! " line about the address, nullptr for none
    const char* bare = nullptr;  // the reply without parentheses, "#" for the numbers
  } cases[] = {
      {"a foreign address is not followed", "10,9,8,7", false,
       "! Data address 10.9.8.7 ignored, connecting to 127.0.0.1"},
      {"blanks before the numbers are skipped", "127,0,0,1", true, nullptr},
      {"no parentheses", "127,0,0,1", false, nullptr, "227 Entering Passive Mode #"},
      {"no parentheses, after =", "127,0,0,1", false, nullptr, "227 =#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      s.Expect("PASV");
      std::string address = s.ListenForData(c.host);
      if (c.blanks) {
        const std::size_t last = address.rfind(',');
        address.insert(last + 1, " ");
        address.insert(address.rfind(',', last - 1) + 1, " ");
      }
      if (c.bare != nullptr) {
        const std::string numbers = address.substr(1, address.size() - 2);
        std::string reply = c.bare;
        s.Send(reply.replace(reply.find('#'), 1, numbers) + "\r\n");
      } else {
        s.Send("227 Entering Passive Mode " + address + "\r\n");
      }
      s.Expect("RETR");
      const int data = s.AcceptData();
      s.Send("150 sending\r\n");
      s.SendData(data, "hello");
      s.CloseData(data);
      s.Send("226 done\r\n");
      s.Expect("QUIT");
      s.Send("221 bye\r\n");
    });
    auto client = NewClient(peer, true);
    client->ReceiveAsync();
    Finish(peer, *client);
    EXPECT_EQ(client->doneError, 0) << client->Transcript();
    EXPECT_EQ(ReadFile(local_.File("local.bin")), "hello");
    if (c.note != nullptr) {
      EXPECT_EQ(client->Count(c.note), 1) << client->Transcript();
    } else {
      EXPECT_FALSE(client->Shows("! Data address")) << client->Transcript();
    }
  }
}

// An unreadable 227 ends the transfer like a failed passive connect: 550 for
// a download, 426 for an upload, and no transfer command is sent.
TEST_F(DataEdge, UnreadablePassiveReplyEndsTheTransferStep) {
  WriteFile(local_.File("up.bin"), "payload");
  for (bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode (127,0,0,1,19)\r\n");
      s.Pause(200);  // a RETR or STOR would arrive here; the next test line is none
    });
    auto client = NewClient(peer, true);
    Start(*client, upload);
    Finish(peer, *client);
    const uint16_t code = upload ? 426 : 550;
    EXPECT_EQ(client->doneError, code);
    EXPECT_EQ(client->GetStatusCode(), code);
    EXPECT_EQ(client->GetLastResponse().rfind(std::to_string(code) + " ", 0), 0u) << client->GetLastResponse();
    EXPECT_EQ(peer.Lines().back(), "PASV") << "no transfer command after an unreadable 227";
  }
}

// A PASV answered with 200 names no port: the transfer step fails on that
// reply instead of connecting to the port of the session's previous transfer
// (which the server may have given to somebody else by now).
TEST_F(DataEdge, PassiveReplyWithoutAPortNeverReusesAnEarlierOne) {
  const std::string bytes = PatternBytes(3000, 4);
  bool oldPortReached = false;
  ScriptedPeer peer([&](ScriptedPeer& s) {
    s.Login();
    s.Expect("PASV");
    s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
    s.Expect("RETR remote.bin");
    const int data = s.AcceptData();
    s.Send("150 sending\r\n");
    s.SendData(data, bytes);
    s.CloseData(data);
    s.Send("226 done\r\n");
    // The first transfer's port still listens, as if the server had handed
    // it to another session.
    s.Expect("PASV");
    s.Send("200 PASV ok\r\n");
    s.Pause(300);  // a connection to the old port, or a RETR, would come here
    oldPortReached = s.DataConnectionWaiting();
  });
  auto client = NewClient(peer, true);
  for (auto request : {&TCustomFtpCli::ConnectAsync, &TCustomFtpCli::TypeSetAsync, &TCustomFtpCli::GetAsync}) {
    client->doneCount = 0;
    (client.get()->*request)();
    ASSERT_TRUE(client->WaitDone()) << client->Transcript();
    ASSERT_EQ(client->doneError, 0) << client->Transcript();
  }
  EXPECT_TRUE(ReadFile(local_.File("local.bin")) == bytes);
  client->doneCount = 0;
  client->GetAsync();
  Finish(peer, *client);
  EXPECT_EQ(client->doneError, 550) << client->Transcript();
  EXPECT_EQ(client->GetLastResponse(), "550 Unreadable reply to PASV: 200 PASV ok");
  EXPECT_EQ(peer.Lines().back(), "PASV") << "no RETR after a PASV that named no port";
  EXPECT_FALSE(oldPortReached);
}

// A passive upload sends STOR only once the data connection is up: when it
// cannot be made the request ends with 550 and STOR is never sent.
TEST_F(DataEdge, PassiveUploadWithoutADataConnectionSendsNoStor) {
  WriteFile(local_.File("up.bin"), "payload");
  ScriptedPeer peer([&](ScriptedPeer& s) {
    s.Login();
    s.Expect("PASV");
    s.Send("227 Entering Passive Mode (127,0,0,1,0,1)\r\n");  // port 1: nothing listens there
    s.Pause(300);
  });
  auto client = NewClient(peer, true);
  client->SetLocalFileName(local_.File("up.bin"));
  client->TransmitAsync();
  Finish(peer, *client);
  EXPECT_EQ(client->doneError, 550) << client->Transcript();
  EXPECT_EQ(client->GetLastResponse(), "Unable to establish data connection, error #10061 (Connection refused)");
  EXPECT_EQ(peer.Lines().back(), "PASV");
}

// Local failures: the file cannot be made, is locked by someone else, or a
// write to it fails (the server cannot know, so its 226 must not count),
// also one the caller's file stream still held when the data ended. Each is
// told with the system's reason; the server's reply stays the last response.
TEST_F(DataEdge, LocalFileFailuresFailTheDownload) {
  struct Case {
    const char* name;
    std::string path;
    bool reachesTransfer;
    const char* note;
    std::string error;
    // The server's closing reply: 226 as if all were well, or its answer to
    // the data connection the client shut (vsftpd's).
    const char* final = "226 done";
    bool callerStream = false;
  };
  const std::string locked = local_.File("locked.bin");
  WriteFile(locked, "old");
  TFileStream holder(locked, fmOpenWrite | fmShareExclusive);
  const std::string missing = local_.File("no/such/file");
  const std::string full = "550 Error writing local file: No space left on device";
  const Case cases[] = {
      {"missing folder", missing, false, nullptr,
       "Unable to open local file " + missing + ": No such file or directory"},
      {"locked by another", locked, false, nullptr,
       "Unable to open local file " + locked + ": The file is in use by another process"},
      {"write fails", "/dev/full", true, "! Error writing local file", full},
      {"write fails, the server answers the cut", "/dev/full", true, "! Error writing local file", full,
       "426 Failure writing network stream."},
      {"the caller's stream fails at its last write", "/dev/full", true, "! Error writing local file", full,
       "226 done", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
      if (!c.reachesTransfer) return;
      s.Expect("RETR");
      const int data = s.AcceptData();
      s.Send("150 sending\r\n");
      // Fewer bytes than a file stream buffers wait for the flush at the
      // end; more make a write fail while the data still flows.
      s.SendData(data, PatternBytes(c.callerStream ? 20000 : 200000));
      if (std::string(c.final) != "226 done") s.ReadDataToEnd(data);
      s.CloseData(data);
      s.Send(std::string(c.final) + "\r\n");
      s.Pause(300);  // the control connection stays up until the client is done
    });
    auto client = NewClient(peer, true);
    client->SetShareMode(ftpShareDenyNone);  // /dev/full and a fresh name take any mode
    if (std::string(c.name) == "locked by another") client->SetShareMode(ftpShareExclusive);
    client->SetLocalFileName(c.path);
    std::unique_ptr<TFileStream> stream;
    if (c.callerStream) {
      stream = std::make_unique<TFileStream>(c.path, fmOpenWrite | fmShareDenyNone);
      client->SetLocalStream(stream.get());
    }
    client->ReceiveAsync();
    Finish(peer, *client);
    EXPECT_EQ(client->doneError, 550) << client->Transcript();
    EXPECT_EQ(client->GetErrorMessage(), c.error) << client->Transcript();
    if (c.note != nullptr) {
      EXPECT_EQ(client->Count(c.note), 1) << client->Transcript();
      EXPECT_EQ(client->GetLastResponse(), c.final);
    } else {
      EXPECT_EQ(client->GetLastResponse(), c.error);
    }
  }
  EXPECT_EQ(ReadFile(locked), "old") << "a locked file is left alone";
}

// An upload only reads its file: with the default share mode another reader
// (a second run uploading the same file elsewhere) opens it meanwhile, and
// only a writer is kept out.
TEST_F(DataEdge, UploadLetsOtherReadersOpenItsFile) {
  const std::string bytes = PatternBytes(30000, 3);
  WriteFile(local_.File("up.bin"), bytes);
  bool readerOpened = false;
  bool writerOpened = false;
  std::string stored;
  ScriptedPeer peer([&](ScriptedPeer& s) {
    s.Login();
    s.Expect("PASV");
    s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
    const int data = s.AcceptData();
    s.Expect("STOR remote.bin");
    try {
      TFileStream reader(local_.File("up.bin"), fmOpenRead | fmShareExclusive);
      readerOpened = true;
      TFileStream writer(local_.File("up.bin"), fmOpenWrite | fmShareExclusive);
      writerOpened = true;
    } catch (const EStreamError&) {
    }
    s.Send("150 go ahead\r\n");
    stored = s.ReadDataToEnd(data);
    s.CloseData(data);
    s.Send("226 stored\r\n");
    s.Expect("QUIT");
    s.Send("221 bye\r\n");
  });
  auto client = NewClient(peer, true);
  ASSERT_EQ(client->GetShareMode(), ftpShareExclusive);
  Start(*client, true);
  Finish(peer, *client);
  EXPECT_EQ(client->doneError, 0) << client->Transcript();
  EXPECT_TRUE(readerOpened) << "a reader was kept out";
  EXPECT_FALSE(writerOpened) << "a writer got in";
  EXPECT_TRUE(stored == bytes);
}

TEST_F(DataEdge, ReadyToTransmitCancelSendsNothing) {
  WriteFile(local_.File("up.bin"), "payload");
  ScriptedPeer peer([&](ScriptedPeer& s) {
    s.Login();
    s.Expect("PORT");
    s.Send("200 ok\r\n");
    s.Pause(200);
  });
  auto client = NewClient(peer, false);
  client->SetLocalFileName(local_.File("up.bin"));
  client->OnReadyToTransmit = [](TObject*, bool& bCancel) { bCancel = true; };
  client->TransmitAsync();
  Finish(peer, *client);
  EXPECT_EQ(client->doneError, 426);
  EXPECT_EQ(client->GetErrorMessage(), "426 Transmit cancelled by application");
  EXPECT_EQ(client->Count("! 426 Transmit cancelled by application"), 1) << client->Transcript();
  EXPECT_EQ(peer.Lines().back().rfind("PORT", 0), 0u) << "no STOR";
}

// Through an FTP proxy the control connection goes to the proxy, the user
// name names the real server, and the data connection goes to the proxy too.
TEST_F(DataEdge, ProxyNamesTheServerInUserAndCarriesTheData) {
  ScriptedPeer peer([&](ScriptedPeer& s) {
    s.Send("220 proxy\r\n");
    s.Expect("USER user@ftp.example.org");
    s.Send("331 password\r\n");
    s.Expect("PASS secret");
    s.Send("230 in\r\n");
    s.Expect("TYPE I");
    s.Send("200 type\r\n");
    s.Expect("PASV");
    s.Send("227 Entering Passive Mode " + s.ListenForData("192,0,2,1") + "\r\n");
    s.Expect("RETR remote.bin");
    const int data = s.AcceptData();
    s.Send("150 sending\r\n");
    s.SendData(data, "via proxy");
    s.CloseData(data);
    s.Send("226 done\r\n");
    s.Expect("QUIT");
    s.Send("221 bye\r\n");
  });
  auto client = NewClient(peer, false);
  client->SetConnectionType(ftpProxy);
  client->HostName = "ftp.example.org";
  client->Port = "ftp";
  client->ProxyServer = "127.0.0.1";
  client->SetProxyPort(std::to_string(peer.Port()));
  EXPECT_TRUE(client->Passive()) << "a proxy forces passive mode";
  client->ReceiveAsync();
  Finish(peer, *client);
  EXPECT_EQ(client->doneError, 0) << client->Transcript();
  EXPECT_EQ(ReadFile(local_.File("local.bin")), "via proxy");
}


// A transfer that did not move all its bytes fails even when the server's
// reply and the data close are clean: after an abort from OnProgress the
// server sees an ordinary end of the data and says 226, and an upload whose
// data connection the server closed early was never sent whole.
TEST_F(DataEdge, TransferCutShortFailsThoughTheServerSays226) {
  struct Case {
    const char* name;
    bool upload;
    bool abortFromProgress;  // else the server closes the upload's data connection early
    const char* response;
  };
  const Case cases[] = {
      {"download aborted", false, true, "426 Transfer aborted"},
      {"upload aborted", true, true, "426 Transfer aborted"},
      {"upload closed by the server", true, false, "426 Data connection closed before the end of the local file"},
  };
  WriteFile(local_.File("up.bin"), PatternBytes(200000, 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
      s.Expect(c.upload ? "STOR remote.bin" : "RETR remote.bin");
      const int data = s.AcceptData();
      if (!c.upload) {
        s.Send("150 sending\r\n");
        s.SendData(data, PatternBytes(20000));
        s.Pause(100);
        s.CloseData(data);
      } else if (c.abortFromProgress) {
        s.Send("150 go ahead\r\n");
        s.ReadDataToEnd(data);
        s.CloseData(data);
      } else {
        s.CloseData(data);
        s.Pause(100);
        s.Send("150 go ahead\r\n");
      }
      s.Pause(50);
      s.Send("226 done\r\n");
      s.Pause(200);  // a failed request sends no QUIT
    });
    auto client = NewClient(peer, true);
    if (c.abortFromProgress) {
      client->OnProgress = [](TObject*, int64_t Count, bool& Abort) { Abort = Count >= 4000; };
    }
    Start(*client, c.upload);
    Finish(peer, *client);
    EXPECT_EQ(client->doneError, 426) << client->Transcript();
    EXPECT_EQ(client->GetLastResponse(), c.response);
    EXPECT_EQ(client->Count("! Abort requested"), c.abortFromProgress ? 1 : 0) << client->Transcript();
  }
}


// A server may connect to the PORT address at once. When the request then
// ends before its transfer step takes that connection over (the local file
// cannot be made, REST is refused), the connection is closed with the
// request, not kept open for the life of the client.
TEST_F(DataEdge, EarlyDataConnectionClosesWithARequestThatEndsBeforeItsTransfer) {
  struct Case {
    const char* name;
    bool restart;
    uint16_t error;
  };
  const Case cases[] = {
      {"local file cannot be made", false, 550},
      {"REST refused", true, 502},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool closed = false;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      const std::string port = s.Expect("PORT 127,0,0,1,");
      const int data = s.ConnectData(port);
      s.Pause(100);  // the client accepts before the Port step ends
      s.Send("200 port ok\r\n");
      if (c.restart) {
        s.Expect("REST");
        s.Send("502 no restarts here\r\n");
      }
      s.ReadDataToEnd(data);  // a failure when it stays open
      closed = true;
      s.CloseData(data);
    });
    auto client = NewClient(peer, false);
    if (c.restart) {
      WriteFile(local_.File("local.bin"), "0123456789");  // the offset to resume at
      client->RestartGetAsync();
    } else {
      client->SetLocalFileName(local_.File("no/such/folder/file"));
      client->ReceiveAsync();
    }
    Finish(peer, *client);
    EXPECT_EQ(client->doneError, c.error) << client->Transcript();
    EXPECT_TRUE(closed);
  }
}


// Active mode takes the data connection only from the server's address. A
// stranger (here from 127.0.0.2) who reaches the listening port first, while
// the Port step waits for its reply (a server such as pyftpdlib connects at
// once) or after the transfer command, is closed at once with one note: it
// receives nothing of an upload and injects nothing into a download, and the
// transfer goes on with the server.
TEST_F(DataEdge, ActiveModeTurnsAwayAStrangerAndWaitsForTheServer) {
  const std::string bytes = PatternBytes(30000, 5);
  WriteFile(local_.File("up.bin"), bytes);
  struct Case {
    const char* name;
    bool upload;
    bool beforePortReply;
  };
  const Case cases[] = {
      {"download, stranger before the PORT reply", false, true},
      {"download, stranger after RETR", false, false},
      {"upload, stranger before the PORT reply", true, true},
      {"upload, stranger after STOR", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string strangerGot = "(no visit)";
    std::string stored;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      const std::string port = s.Expect("PORT 127,0,0,1,");
      if (c.beforePortReply) strangerGot = s.StrangerVisit(port, "127.0.0.2");
      s.Send("200 port ok\r\n");
      s.Expect(c.upload ? "STOR remote.bin" : "RETR remote.bin");
      if (!c.beforePortReply) strangerGot = s.StrangerVisit(port, "127.0.0.2");
      const int data = s.ConnectData(port);
      s.Send("150 go ahead\r\n");
      if (c.upload) {
        stored = s.ReadDataToEnd(data);
      } else {
        s.SendData(data, bytes);
      }
      s.CloseData(data);
      s.Send("226 done\r\n");
      s.Expect("QUIT");
      s.Send("221 bye\r\n");
    });
    auto client = NewClient(peer, false);
    Start(*client, c.upload);
    Finish(peer, *client);
    EXPECT_EQ(client->doneError, 0) << client->Transcript();
    EXPECT_EQ(strangerGot, "") << "the stranger must be closed without a byte";
    EXPECT_EQ(client->Count("! Data connection from 127.0.0.2 refused: not the server"), 1) << client->Transcript();
    if (c.upload) {
      EXPECT_TRUE(stored == bytes) << "stored " << stored.size() << " bytes of " << bytes.size();
    } else {
      EXPECT_TRUE(ReadFile(local_.File("local.bin")) == bytes) << "the download holds other bytes";
    }
  }
}

// The active listener is bound to the control connection's own address, not
// to every interface: another address of the machine (here 127.0.0.2, while
// the session runs on 127.0.0.1) does not reach it at all.
TEST_F(DataEdge, ActiveModeListensOnTheControlConnectionsAddressOnly) {
  bool reachedElsewhere = true;
  ScriptedPeer peer([&](ScriptedPeer& s) {
    s.Login();
    const std::string port = s.Expect("PORT 127,0,0,1,");
    int p1 = 0, p2 = 0;
    if (std::sscanf(port.c_str(), "PORT 127,0,0,1,%d,%d", &p1, &p2) == 2) {
      reachedElsewhere = test::Accepts("127.0.0.2", static_cast<uint16_t>(p1 * 256 + p2));
    }
    s.Send("200 port ok\r\n");
    s.Expect("RETR remote.bin");
    s.DeliverAndQuit(s.ConnectData(port), "150 go ahead", "listened");
  });
  auto client = NewClient(peer, false);
  client->ReceiveAsync();
  Finish(peer, *client);
  EXPECT_EQ(client->doneError, 0) << client->Transcript();
  EXPECT_FALSE(reachedElsewhere) << "the data port listens on other addresses too";
  EXPECT_EQ(client->Count("! Data connection from 127.0.0.2 refused: not the server"), 0) << client->Transcript();
  EXPECT_EQ(ReadFile(local_.File("local.bin")), "listened");
}

// On an IPv6 control connection the data connection is set up with EPSV:
// its port, with any delimiter, on the control connection's address. A 229
// that cannot be read ends the transfer step as an unreadable 227 does, with
// 550 for a download, 426 for an upload and no transfer command.
TEST_F(DataEdge, ExtendedPassiveModeOnIPv6) {
  if (!testing::IPv6LoopbackWorks()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  WriteFile(local_.File("up.bin"), "payload");
  struct Case {
    const char* reply;  // %d stands for the data port
    bool upload;
    uint16_t error;
  };
  const Case cases[] = {
      {"229 Entering Extended Passive Mode (|||%d|)", false, 0},
      {"229 Entering Extended Passive Mode (|||%d|)", true, 0},
      {"229 Mode (passive) (!!!%d!).", false, 0},
      {"229 Entering Extended Passive Mode", false, 550},
      {"229 Entering Extended Passive Mode (|||0|)", false, 550},
      {"229 Entering Extended Passive Mode (|||%d)", true, 426},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reply) + (c.upload ? " upload" : " download"));
    std::string stored;
    ScriptedPeer peer(
        [&](ScriptedPeer& s) {
          s.Login();
          s.Expect("EPSV");
          char reply[128];
          std::snprintf(reply, sizeof reply, c.reply, s.ListenForDataPort());
          s.Send(std::string(reply) + "\r\n");
          if (c.error != 0) {
            s.Pause(200);  // a RETR or STOR would arrive here
            return;
          }
          const int data = s.AcceptData();
          s.Expect(c.upload ? "STOR remote.bin" : "RETR remote.bin");
          s.Send("150 go ahead\r\n");
          if (c.upload) {
            stored = s.ReadDataToEnd(data);
          } else {
            s.SendData(data, "over IPv6");
          }
          s.CloseData(data);
          s.Send("226 done\r\n");
          s.Expect("QUIT");
          s.Send("221 bye\r\n");
        },
        "::1");
    auto client = NewClient(peer, true);
    client->HostName = "::1";
    Start(*client, c.upload);
    Finish(peer, *client);
    EXPECT_EQ(client->doneError, c.error) << client->Transcript();
    if (c.error != 0) {
      EXPECT_EQ(client->GetLastResponse().rfind(std::to_string(c.error) + " Unreadable reply to EPSV: 229 ", 0), 0u)
          << client->GetLastResponse();
      EXPECT_EQ(peer.Lines().back(), "EPSV") << "no transfer command after an unreadable 229";
    } else if (c.upload) {
      EXPECT_EQ(stored, "payload");
    } else {
      EXPECT_EQ(ReadFile(local_.File("local.bin")), "over IPv6");
    }
    EXPECT_FALSE(client->Shows("> PASV")) << client->Transcript();
  }
}

// Active mode on IPv6: EPRT names the control connection's local address
// and a port that listens there.
TEST_F(DataEdge, ExtendedActiveModeOnIPv6) {
  if (!testing::IPv6LoopbackWorks()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  ScriptedPeer peer(
      [&](ScriptedPeer& s) {
        s.Login();
        const std::string eprt = s.Expect("EPRT |2|::1|");
        s.Send("200 EPRT ok\r\n");
        s.Expect("RETR remote.bin");
        const int data = s.ConnectData(eprt);
        s.Send("150 go ahead\r\n");
        s.SendData(data, "actively over IPv6");
        s.CloseData(data);
        s.Send("226 done\r\n");
        s.Expect("QUIT");
        s.Send("221 bye\r\n");
      },
      "::1");
  auto client = NewClient(peer, false);
  client->HostName = "::1";
  client->ReceiveAsync();
  Finish(peer, *client);
  EXPECT_EQ(client->doneError, 0) << client->Transcript();
  EXPECT_EQ(ReadFile(local_.File("local.bin")), "actively over IPv6");
  EXPECT_FALSE(client->Shows("> PORT")) << client->Transcript();
}

// A server that drops the control connection before the transfer's closing
// reply has not confirmed anything: the request must fail, never report
// success with a short or missing file.
TEST(ControlCloseMidTransfer, EndsTheRequestWithAFailure) {
  struct Case {
    const char* name;
    bool upload;
    bool afterPreliminaryReply;
  };
  const Case cases[] = {
      {"download after 150", false, true},
      {"upload after 150", true, true},
      {"upload while its data connection is being made", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::zavli::testing::TempDir local;
    WriteFile(local.File("local.bin"), PatternBytes(100000));
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData() + ".\r\n");
      if (!c.afterPreliminaryReply) {
        // Close before the client had a chance to send STOR.
        s.Pause(0);
        return;
      }
      s.Expect(c.upload ? "STOR remote.bin" : "RETR remote.bin");
      const int data = s.AcceptData();
      s.Send("150 go ahead\r\n");
      if (!c.upload) s.SendData(data, PatternBytes(3000));
      s.Pause(50);
      s.CloseData(data);
    });
    TestFtpClient client;
    testing::PointAtScriptedServer(client, peer.Port(), local.File(c.upload ? "local.bin" : "download.bin"), true);
    if (c.upload) {
      client.TransmitAsync();
    } else {
      client.ReceiveAsync();
    }
    ASSERT_TRUE(client.WaitDone()) << client.Transcript();
    peer.Finish();
    EXPECT_EQ(client.doneCount, 1) << client.Transcript();
    EXPECT_NE(client.doneError, 0) << client.Transcript();
  }
}

// A server that says 226 and goodbye while its data is still on the way: the
// download ends with the data connection's close, whole, as if the control
// connection had stayed (QUIT then has nobody to go to).
TEST(ControlCloseMidTransfer, After226TheDataStillCompletesTheDownload) {
  ::zavli::testing::TempDir local;
  const std::string bytes = PatternBytes(100000);
  ScriptedPeer peer([&](ScriptedPeer& s) {
    s.Login();
    s.Expect("PASV");
    s.Send("227 Entering Passive Mode " + s.ListenForData() + ".\r\n");
    const int data = s.AcceptData();
    s.Expect("RETR remote.bin");
    s.Send("150 go ahead (100000 bytes)\r\n226 sent, bye\r\n");
    s.CloseControl();
    s.Pause(200);
    s.SendData(data, bytes);
    s.CloseData(data);
  });
  TestFtpClient client;
  testing::PointAtScriptedServer(client, peer.Port(), local.File("download.bin"), true);
  client.ReceiveAsync();
  ASSERT_TRUE(client.WaitDone()) << client.Transcript();
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(client.doneCount, 1);
  EXPECT_EQ(client.doneError, 0) << client.Transcript();
  EXPECT_EQ(client.GetLastResponse(), "226 sent, bye");
  EXPECT_TRUE(ReadFile(local.File("download.bin")) == bytes) << "the file is not what was sent";
  int stats = 0;
  for (const auto& line : client.display) stats += line.rfind("! 100000 bytes received/sent in ", 0) == 0;
  EXPECT_EQ(stats, 1) << client.Transcript();
}

struct AnnouncedCase {
  const char* name;
  bool binary;
  const char* first;     // the reply to RETR
  std::size_t sent;      // bytes sent after it
  int64_t resumeAt;      // the local file's size for a restart, 0 for none
  int64_t announced;     // GetAnnouncedSize afterwards
  const char* failure;   // the ErrorMessage of a failed transfer, nullptr for success
  const char* remote = "remote.bin";
};

// A 226 after fewer or more bytes than the 150 announced does not make the
// download whole; ASCII transfers and replies without a size are not judged.
TEST_F(DataEdge, BinaryDownloadOfOtherThanTheAnnouncedSizeFails) {
  const AnnouncedCase cases[] = {
      {"short", true, "150 Opening BINARY mode data connection for remote.bin (1000 bytes).", 500, 0, 1000,
       "426 Size mismatch: 500 bytes received, 1000 bytes announced"},
      {"long", true, "150 Opening BINARY mode data connection for remote.bin (1000 bytes).", 1200, 0, 1000,
       "426 Size mismatch: 1200 bytes received, 1000 bytes announced"},
      {"whole", true, "150 Opening BINARY mode data connection for remote.bin (1000 bytes).", 1000, 0, 1000, nullptr},
      {"125, whole", true, "125 Transfer starting (70000 bytes)", 70000, 0, 70000, nullptr},
      {"ASCII, short", false, "150 Opening ASCII mode data connection for remote.bin (1000 bytes).", 500, 0, 1000,
       nullptr},
      {"no size", true, "150 File status okay. About to open data connection.", 500, 0, -1, nullptr},
      {"a size in the echoed name only", true, "150 Opening BINARY mode data connection for a (5 bytes).bin.", 1461,
       0, -1, nullptr, "a (5 bytes).bin"},
      {"resumed, the whole file announced", true, "150 (1000 bytes)", 700, 300, 1000, nullptr},
      {"resumed, the rest announced", true, "150 (700 bytes)", 700, 300, 700, nullptr},
      {"resumed, short", true, "150 (1000 bytes)", 600, 300, 1000,
       "426 Size mismatch: 600 bytes received from offset 300, 1000 bytes announced"},
  };
  for (const AnnouncedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string old = PatternBytes(static_cast<std::size_t>(c.resumeAt), 7);
    WriteFile(local_.File("local.bin"), old);
    const std::string bytes = PatternBytes(c.sent, 3);
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Send("220 scripted\r\n");
      s.Expect("USER");
      s.Send("331 password\r\n");
      s.Expect("PASS");
      s.Send("230 in\r\n");
      s.Expect(c.binary ? "TYPE I" : "TYPE A");
      s.Send("200 type\r\n");
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
      if (c.resumeAt > 0) {
        s.Expect("REST " + std::to_string(c.resumeAt));
        s.Send("350 restarting\r\n");
      }
      const int data = s.AcceptData();
      s.Expect(std::string("RETR ") + c.remote);
      s.Send(std::string(c.first) + "\r\n");
      s.SendData(data, bytes);
      s.CloseData(data);
      s.Send("226 done\r\n");
      // A failed step ends the sequence without QUIT.
      if (c.failure != nullptr) return;
      s.Expect("QUIT");
      s.Send("221 bye\r\n");
    });
    auto client = NewClient(peer, true);
    client->HostFileName = c.remote;
    client->SetBinary(c.binary);
    if (c.resumeAt > 0) {
      client->RestartGetAsync();
    } else {
      client->ReceiveAsync();
    }
    Finish(peer, *client);
    EXPECT_EQ(client->GetAnnouncedSize(), c.announced);
    if (c.failure == nullptr) {
      EXPECT_EQ(client->doneError, 0) << client->Transcript();
      EXPECT_TRUE(ReadFile(local_.File("local.bin")) == old + bytes) << "the file is not what was sent";
    } else {
      EXPECT_EQ(client->doneError, 426) << client->Transcript();
      EXPECT_EQ(client->GetErrorMessage(), c.failure);
      EXPECT_EQ(client->GetStatusCode(), 426);
    }
  }
}

}  // namespace
}  // namespace zavli
