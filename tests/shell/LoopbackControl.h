// A line-command channel into the loopback build of the program, for end-to-end tests that drive two real
// instances: commands arrive on standard input, reports leave on standard output, one line each. It is
// compiled into that test build only, never into the program users run, and does nothing but call the
// components' public operations and report their signals.
//
// Commands (fields separated by one space; hex is the bytes of a peer message, its 32-bit code first):
//   peer-message <user> <hex>    sends the message to the user by name, as SendMessage(user, ...) does
//   close-after <user> <code>    once the next message of that code from the user has been handled, closes
//                                 every messaging connection to the user
//   browse <user>                opens the user's browse tab
//   download-folder <user> <path>
//                                 "Download Folder" in the user's browse tab on the folder of that path
//   download-count <tag>         asks for the number of downloads in the queue
//   scan-done <tag>              asks whether the scan of the shared folders is over
//   show-transfers <downloads|uploads>
//                                 the Transfers page in front, on that tree
//   transfer-rows <tag>          asks for the number of file rows in each tree of the Transfers page
//   search <text>                a search typed into the search page
//   wish-list-add <text>         an enabled wish-list entry
//   wish-list-turn               one period of the wish list: its next entry is searched with a new ticket
//   search-rows <tag> <wish|typed> <text>
//                                 asks for the file rows of the wish-list tab of the text, or of the latest
//                                 typed search's tab
//   add-download <user> <size> <folder> <name>
//                                 a download added, as a search result's or a browse tab's "Download" adds
//                                 one
//   close-window                 closes the main window, as the user does
//   ping <words>                 answered by "pong <words>" once the event loop reaches it
// Reports:
//   ready                         the window is up and the channel listens
//   peer-message <user> <hex>    a message arrived on a messaging connection from the user; one of more than
//                                 256 bytes is told as the hex of its first 256, then "... <length> bytes"
//   download <user>|<remote folder>|<name>|<status>
//                                 a download entered that status (every change, the same status again too)
//   closed <user> <count>        the connections close-after closed
//   browse-shown <user> <rows>   the browse tab shows its folder tree; the text of every folder row, sorted,
//                                 joined by '|'
//   browse-message <user> <line> the browse tab's message changed; its last line
//   download-count <tag> <count> the number of downloads in the queue, as asked
//   scan-done <tag> <yes|no>     whether no scan of the shared folders runs, as asked
//   transfer-rows <tag> <downloads> <uploads>
//                                 the file rows in the trees of the Transfers page, as asked
//   search-rows <tag> <count> <user>|<file> ...
//                                 the file rows asked for, sorted ("<tag> none": no such tab)
//   disconnected <shown|hidden>  the session with the server ended (at the quit too), and whether the main
//                                 window was on screen then
//   unknown <line>                a command it did not understand
// A later test adds a command or report as one entry of LoopbackControl.cpp's table.
#pragma once

class QObject;

// Starts reading standard input; the channel lives as long as `ip_owner`.
void InstallLoopbackControl(QObject* ip_owner);
