/*
 * Opens a UDP receiver on the given port and runs its receive loop on a dedicated thread that only
 * counts datagrams. Destruction stops the receiver before joining that thread. The process-wide
 * listener is created at most once, and only when the command line asks for it.
 */
#include "remote/udp_listener.h"


#include <string>

#include "platform/forms.h"
#include "platform/udp_receiver.h"
#include "shell/personality.h"
#include "shell/text_format.h"

namespace kestovane {

std::unique_ptr<UdpDataHandler> RemoteListener;
uint16_t RemoteListenerPort = kRemoteListenerPort;

UdpDataHandler::UdpDataHandler(uint16_t port) : port_(port) {
  UdpOpenFailure failure;
  receiver_ = OpenUdpReceiver(port, kRemoteListenerBufferSize, &failure);
  // A failure outside binding and a failure at bind each get their own message; both leave the
  // constructor by throwing.
  if (!receiver_ && !failure.atBind) throw Exception("Could not open the remote listener: " + failure.reason);
  if (!receiver_) throw Exception("Could not bind socket. UDP port " + std::to_string(port) + ": " + failure.reason);
  port_ = receiver_->Port();
  // Received and dropped: nobody answers and nothing reads it.
  thread_ = std::thread([this] { receiver_->ReceiveUntilStopped([this] { received_.fetch_add(1); }); });
}

UdpDataHandler::~UdpDataHandler() {
  // Stop comes first so that ReceiveUntilStopped returns; joining before it could wait for ever.
  receiver_->Stop();
  if (thread_.joinable()) thread_.join();
}

bool CommandLineAsksForListener(int argc, char** argv) {
  return argc > 1 && argv && argv[1] && SameLetters(argv[1], "\\P");
}

void StartRemoteListenerIfAsked() {
  // An existing listener returns early, so repeated calls never bind the port twice.
  if (RemoteListener || !CommandLineAsksForListener(ProgramCommandLine.argc, ProgramCommandLine.argv)) return;
  RemoteListener = std::make_unique<UdpDataHandler>(RemoteListenerPort);
}

}  // namespace kestovane
