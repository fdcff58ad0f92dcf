// A line-command channel into the loopback build of the program, for end-to-end tests that drive two real
// instances: commands arrive on standard input, reports leave on standard output, one line each. It is
// compiled into that test build only, never into the program users run, and does nothing but call the
// components' public operations and report their signals.
//
// Commands (fields separated by one space; hex is the bytes of a peer message, its 32-bit code first):
//   peer-message <user> <hex>    sends the message to the user by name, as SendMessage(user, ...) does
// Reports:
//   ready                         the window is up and the channel listens
//   peer-message <user> <hex>    a message arrived on a messaging connection from the user; one of more than
//                                 256 bytes is told as the hex of its first 256, then "... <length> bytes"
//   download <user>|<remote folder>|<name>|<status>
//                                 a download entered that status (every change, the same status again too)
//   unknown <line>                a command it did not understand
// A later test adds a command or report as one entry of LoopbackControl.cpp's table.
#pragma once

class QObject;

// Starts reading standard input; the channel lives as long as `ip_owner`.
void InstallLoopbackControl(QObject* ip_owner);
