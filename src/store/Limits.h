// What a hostile peer, or anybody who can send us private lines, can make this process hold or do, in one
// place with the reason for each figure. The components name these values; none is defined twice. No
// figure here limits what a well-behaved peer or user ever needs. Plain values only: the lowest layer holds
// them so that every library can read them, and they name no class of any component.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Limits
{

// ---- peer sockets ----

// Bytes one peer socket may hold unsent: a peer that lets more pile up does not read. A single frame larger
// than half of this still goes out, with room for one more of its size behind it; while such a frame is
// fed to the peer a window at a time, it and the share lists behind it (however many, of any size) count
// as half of this together, so what is sent behind them still goes to a peer that reads them.
constexpr int64_t peerSendBudget = 4 * 1024 * 1024;
// What all peer sockets together may hold unsent: many peers that each stay within their own budget and
// never read would otherwise make the process hold their budgets times their number. 64 MB is the growth an
// attack may cause, sixteen full budgets. Only peers seen not to read are closed for it: one frame sent to
// many peers (a share list) is held and counted once, and fed to each as it takes it.
constexpr int64_t peerSendTotal = 64 * 1024 * 1024;
// An accepted connection that has not sent its init, or a file connection its token, by then is closed: a
// minute is many round trips even over the slowest link, yet a socket held open for nothing goes soon.
constexpr int64_t handshakeLimitMs = 60000;

// A socket from which nothing has left for this long while bytes wait for it is taken for one whose peer
// does not read; only such sockets go when all together hold too much, so a slow reader of a large answer
// is never closed for it.
constexpr int64_t peerSendStallMs = 2000;
// The most a socket is given of the frames waiting for it at a time: the rest is handed to it as it drains,
// so a large answer to many askers is held once, plus at most this much for each.
constexpr int64_t peerFeedWindow = 256 * 1024;
// A socket's first window, doubled up to the one above each time its peer has taken a whole window: a peer
// that never reads holds no more than this, however many of them ask for one large list.
constexpr int64_t peerFeedFirstWindow = 16 * 1024;
// Messages queued for a user no messaging connection reaches yet are dropped after this long, so a name
// that never connects holds nothing for good.
constexpr int64_t unsentMessageLimitMs = 300000;
// A connection attempt (direct, or through the server) that has not stood up by then is given up, and a
// messaging connection with no traffic for the second figure is closed: a stranger holds a descriptor no
// longer.
constexpr int64_t peerRoadLimitMs = 60000;
constexpr int64_t peerIdleLimitMs = 120000;
// Connections the system may hold for each listener before they are accepted.
constexpr int peerListenBacklog = 1024;
// Expired handshakes closed in one turn of the event loop: closing (and, a turn later, deleting) thousands
// of sockets at once would hold the window; the rest go in the turns that follow.
constexpr int handshakeClosesPerTurn = 256;

// Requests per peer connection whose answers are remembered until they have left.
constexpr int pendingAnswersPerConnection = 16;
// The most body bytes a peer frame, or a distributed frame, may announce; a longer frame is a broken or
// hostile connection. Far above a real share list's packed size.
constexpr uint32_t peerFrameLength = 10485760;

// What one connection may have handled in one pass before the others waiting get theirs: a connection with
// more left is resumed on a later pass, behind them, so one peer's stream never holds up another peer's
// request for longer than a share of each connection before it.
constexpr int peerMessagesPerPass = 32;
constexpr int64_t peerBytesPerPass = 64 * 1024;
// A peer connection's read buffer grown past this is let go once its frame is handled, so one large frame
// does not pin its memory for the rest of the connection.
constexpr size_t peerReadBufferKept = 1024 * 1024;
// The open times of kept connections remembered, one per distinct second a connection opened in, with room
// to spare; past it they are forgotten together and read again as needed, so connections a stranger opens
// and drops cannot grow them.
constexpr int connectionOpenTimesKept = 1024;
// Peer messages one step of the peer messenger's reading task handles, from all connections together; the
// rest wait in their sockets for the next step, so a flood from many peers never freezes the window.
constexpr int peerMessagesPerStep = 256;
// What a socket the messenger reads holds for it between two steps of its reading task. A peer that sends
// faster than the steps read waits in its own connection, not in our memory; a long frame is still read
// a part at a time.
constexpr int64_t peerReadAhead = 256 * 1024;
// A frame of at least this size is framed once and the one frame shared by every socket it goes to: a kept
// share list sent to a thousand askers would otherwise cost a copy of the whole list for each in one turn.
// Below it a copy per socket costs less than keeping the frame.
constexpr size_t sharedFrameBytes = 64 * 1024;
// After running out of descriptors, accepting starts again this soon (on the clock) even if no socket
// closes, so that a flood of connections cannot make us spin on accepts that fail; a socket that closes
// ends the pause at once.
constexpr int acceptPauseMs = 1000;
// What a closed socket is counted for at least: its read and write buffers' chunks, taken from the heap
// even when its peer's close had already emptied them.
constexpr int64_t closedSocketHeapBytes = 32 * 1024;
// Unsent bytes of closed sockets worth handing the heap's free pages back to the system for: the memory
// that peers which stopped reading left behind goes back, without a trim for every socket that closes.
constexpr int64_t heapReleaseBytes = 8 * 1024 * 1024;

// ---- the server session ----

// A server frame announcing more is taken for a broken connection: far above any real message.
constexpr uint32_t serverMessageLength = 64u * 1024u * 1024u;
// What one step of the server's reading task hands to the handlers at most: the server relays whatever
// other users send, as fast as they send it, and a handler may open a chat tab or show a line of 128 KB, so
// a burst is read on in later steps, in the order it came, and the window answers in between. A step also
// ends at the scheduler's deadline (after at least one message).
constexpr int serverMessagesPerStep = 256;
// What the session keeps of frames that wait for a room list or a join being applied, so that the messages
// behind them (private lines among them) are still read: one largest frame. Past it the rest waits in the
// connection, as everything behind a waiting frame once did.
constexpr size_t serverHeldBytes = serverMessageLength;
// The session's read buffer grown past this for one frame is let go once that frame is handled, so one
// large frame does not pin its memory for the rest of the run; the usual frames fit in far less.
constexpr size_t serverReadBufferKept = 1024u * 1024u;
// What the server socket reads ahead of the handlers: past it the server waits (the TCP window closes)
// instead of a burst piling up in our memory while it is read on turn by turn.
constexpr int64_t serverReadAhead = 1024 * 1024;

// ---- strings and counts read from the network ----

// The most bytes a string, and the most elements a container or counted loop, may announce; anything larger
// fails the read before anything is allocated.
constexpr uint32_t streamReadLength = 131072;

// An init message is the direction, a user name of at most a stream string's length, a one-letter type and
// the reserved field; a first frame announcing more is no init message.
constexpr uint32_t peerInitFrameLength = 1 + 4 + streamReadLength + 4 + 1 + 4;

// ---- descriptors ----

// Past this many peer sockets the memory they hold matters more than the descriptors; four times the usual
// default limit of 1024 open files.
constexpr int maxPeerSockets = 4096;
// The budget never drops below this, so the client still reaches a few peers under a tiny limit of files.
constexpr int minPeerSockets = 16;
// The share of the process's descriptors (and the least number) that always stays free for shared files,
// transfers, the state file and the server session.
constexpr int descriptorReserveDivisor = 4;
constexpr int minDescriptorReserve = 64;

// ---- the distributed network ----

// Children beyond the capacity reported to the server are still taken, so the tree heals around a node that
// left; only beyond this limit is a child refused. The capacity reported is a quarter of it, so the server's
// count never reaches it.
constexpr int relayChildLimit = 1000;
// What all children together may leave unread in our send buffers: 16 MB is the smallest power of two above
// one largest distributed frame (10 MB and its 4-byte length), and a quarter of the 64 MB that an attack may
// make the process grow.
constexpr int64_t relayBacklogBudget = 16 * 1024 * 1024;
// How far past its share a child's backlog may grow with level and group-leader frames, which it must never
// miss: thousands of them. A child further behind is let go rather than left with a stale place in the tree.
constexpr int64_t treeStateOverrun = 64 * 1024;
// A child that has taken no byte for this long while bytes waited for it does not read and is let go: a
// minute, judged on its own progress only, never against the other children.
constexpr int64_t childStallLimitMs = 60000;
// A child's unsent bytes past this go to the system at once rather than at the next turn, so a burst of
// frames does not pile up in memory for children that do read.
constexpr int64_t childFlushThreshold = 64 * 1024;
// The frames one step of the distributed reading task hands to the handlers from every socket together,
// parent and children alike: a search may cost a search of our share, and a thousand children must not
// multiply it. The step also ends at the scheduler's deadline, after at least one frame.
constexpr int relayFramesPerStep = 32;
// The bytes of frames that step reads from every socket together, and what each socket buffers for us
// meanwhile.
constexpr int64_t relayReadSlice = 256 * 1024;
// How often a child that misses frames is looked at for progress: a child that misses every frame of a
// flood would otherwise cost a system call for each, while a second is far within the minute it is given.
constexpr int64_t childLookIntervalMs = 1000;

// ---- share lists ----

// The most a packed share-list, search-answer or folder-contents body may unpack to: far above a real share
// list (a million files take some tens of megabytes), and below the 2 GiB that a stream's positions address.
constexpr size_t shareListUnpackedBudget = 256u * 1024u * 1024u;
// What a received share list may hold before it is built. A share of a million files, or of three, still
// opens; ten million records packed into a few megabytes would otherwise cost gigabytes.
constexpr uint64_t shareListRecords = 3000000;
// Names, extensions, folder paths, attribute pairs and the table's entries of a received list together.
constexpr uint64_t shareListBytes = 160ull * 1024 * 1024;
// Packed share lists kept for askers, one per set of groups that sees the same folders: each is a whole
// packed list, and a user list with many group combinations could otherwise make us keep as many.
constexpr size_t keptShareLists = 8;
// A search with more visible matches than this is not answered, so no stranger's search costs an answer
// the size of the share.
constexpr size_t searchAnswerFiles = 200;

// ---- search answers ----

// Searchers without a messaging connection whose answers wait for one: each has cost one connection attempt
// through the server (an address and a brokered request). An honest searcher leaves its place as soon as it
// connects, so many new searchers a second pass through far fewer places. Fewer than the attempts of a
// window, so that a place freed by a failed attempt can be taken again before the window has passed.
constexpr size_t searchersWaiting = 400;
// Answers waiting for one searcher's connection: an honest searcher rarely has more than a few searches
// open at once; sixteen keeps a single name from holding many packed answers.
constexpr int searchAnswersPerSearcher = 16;
// Connection attempts for answers in any window of this many ms, each up to two requests to the server (an
// address and a brokered request), so at most twice this many requests in any window however long a flood
// takes to be read. Every new searcher costs its address; a brokered request follows only while the window
// leaves new searchers' addresses their room, so over 27 new searchers a second are all brokered, and a flood
// of searchers who never answer costs its addresses alone: over 60 new searchers a second are asked for.
constexpr size_t searchAttemptsPerWindow = 500;
constexpr int64_t searchAttemptWindowMs = 16000;
// How long a searcher is given to be reached before a newcomer may take its place when all are taken,
// however many requests the window holds: an honest searcher connects within a few seconds of the server's
// answer, while one whose address never answers would hold its place until the attempt times out. Its
// answers stay queued and still leave if it connects later; only its place goes. Short enough that the
// places never bind before the attempts do. Within it, a newcomer read at a later instant may take the place
// only while the window has room to spare.
constexpr int64_t searchConnectGraceMs = 5000;

// ---- search results ----

// File rows one search tab shows: each peer may send 131,072 files in one answer and any number of peers
// answer, while every row costs memory and work in the tab's tree; past it the tab takes no more answers,
// and says so once. Far more than a user reads through.
constexpr int searchTabFileRows = 100000;

// ---- uploads ----

// Queued uploads of all users together: each costs memory and a place in every walk over the queue, and the
// per-user limit (200 by default) alone does not stop many names asking at once; fifty users' full queues.
// Re-queues of entries that exist are never held to it.
constexpr int uploadQueueTotal = 10000;
// Queue requests turned away at that bound and remembered, to be asked for again when there is room: as many
// as the queue holds; past it a downloader still asks again on its own, only later.
constexpr int uploadTurnedAwayKept = 10000;

// ---- private chats ----

// Private chat tabs that strangers' lines may open: the tab bar measures every closable tab each time it
// gains one, so work grows with the square of their number; a hundred is more than a window shows. Tabs
// the user opens are not held to it.
constexpr int privateChatTabs = 100;
// Chat tabs that incoming lines open before the server's reading yields the turn: each tab leaves its
// layout, polish and drawing to the event loop, so a burst of new senders would otherwise pile up the work
// of dozens of tabs behind one turn.
constexpr int chatTabsPerReadTurn = 8;
// The text all waiting senders' lines may hold, in characters (16 M characters, 32 MB as UTF-16: half of
// the 64 MB growth goal). Past it a sender's oldest lines leave memory first; their log keeps them.
constexpr int64_t waitingChatCharacters = 16 * 1024 * 1024;
// The most senders whose waiting lines are held; the lines of any more are only counted.
constexpr int waitingChatSenders = 20000;
// The most one sender can add to its private chat log in a day: a stranger cannot fill the disk through our
// own log, while 16 MB is far more than a day of typed conversation.
constexpr int64_t privateLogBytesPerDay = 16 * 1024 * 1024;
// The day that figure is counted over (24 hours of the process clock, from the first line the day takes).
constexpr int64_t privateLogDayMs = 24 * 60 * 60 * 1000;
// What the private logs of all senders outside the own user list may add together in that day: four
// senders' worth, so that many accounts cannot fill the disk between them.
constexpr int64_t strangersLogBytesPerDay = 64 * 1024 * 1024;
// What the private log lines still waiting for the disk may hold in memory, with their paths and a fixed
// charge per line: far more than a burst of tens of thousands of new senders needs. Past it the oldest
// waiting lines are written at once to make room, so none is lost.
constexpr int64_t chatLogQueueBytes = 16 * 1024 * 1024;

// ---- transfers ----

// The order counter adds one per transfer; orders a state file holds at or above this are numbered again at
// load, so the counter never reaches the top of its type, where it would turn negative and hand out numbers
// that saved downloads hold. No honest queue comes near it.
constexpr int64_t transferOrderTop = int64_t(1) << 62;
// How long a download's thread waits for the uploader's next bytes, and an upload's thread for the
// downloader's start offset, for its socket to drain or for the downloader to close, before it gives the
// transfer up: a peer that stops sending or reading holds a thread and a descriptor no longer, while a
// half minute covers any honest stall of a live link.
constexpr int downloadDataWaitMs = 30000;
constexpr int uploadDataWaitMs = 30000;
// An upload that has stood in one setting-up status (asked to the downloader, connecting, waiting for the
// start) this long is given up, so a downloader that never answers holds no slot.
constexpr int64_t uploadSetupLimitMs = 30000;
// An upload counts as idle after this long without a status change or data sent, so clearing idle uploads
// frees the slots of downloaders that stopped taking bytes.
constexpr int64_t uploadIdleMs = 300000;
// Numbered names ("name (2).ext" and on) tried for a download's file beside others of the same name: more
// than any folder holds, so an honest user never meets it, while names that peers send alike cannot make
// the search for a free one go on without end.
constexpr int numberedNamesTried = 100000;

// ---- update check ----

// The largest version file read; a longer reply ends the check: a version and its notes fit many times over,
// and a hostile web host cannot make us hold more.
constexpr int64_t updateReplyBytes = 64 * 1024;
// Release-note lines kept, later ones dropped: far more than a dialog shows.
constexpr int updateNoteLines = 200;
// How long the version file's transfer may stall before the check gives up: a web host that stops
// sending holds a connection no longer, while half a minute covers any honest stall.
constexpr int updateStallMs = 30000;

// ---- room lists ----

// The rooms that earlier room lists named and the last one does not that stay in the store (rooms the user
// is in, has a role in or keeps open are never counted): past it they all go, so that lists of fresh names
// sent one after another hold no more than the last list and this many besides.
constexpr size_t roomsKeptUnlisted = 131072;

// ---- saving ----

// Records and removed items an ended save frees in one step of the scheduler. An item is freed in far less
// than a turn's budget would allow for this many, so the step never holds up a turn, while a save that saw
// a million changes is still freed within a few hundred turns.
constexpr size_t momentFreeUnitsPerStep = 4096;
// How many of them go between two looks at the step's deadline.
constexpr size_t momentFreeUnitsPerClockRead = 256;

} // namespace Limits
