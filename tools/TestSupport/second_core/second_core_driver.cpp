/*
 * Runs one core by text lines: Driver::Handle reads a command, calls the core, and in most cases
 * answers with a "done" line holding the status, while the core's callbacks and the file tasks
 * report what happens later as event lines. Emit writes these lines from whichever thread they
 * come. Each session, started here or offered by a peer, gets a number in State, and later
 * commands name it by that number. "online" has to come before a chat or file is started, because
 * it fetches the session manager they need. At the end the send tasks are joined first, then the
 * own contact is released, then the core is destroyed.
 */
#include "second_core_driver.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "chat_line.h"
#include "control_line.h"
#include "qor_capabilities.h"
#include "second_core_files.h"

namespace second_core {

using control_line::Escape;
using control_line::Fields;
using control_line::Unescape;

// Commands, core callbacks and send tasks may all write at once: one lock held over text, newline
// and flush keeps each line whole. Without the flush a line could sit in the buffer of a piped
// stdout while the test waits for it.
void Emit(const std::string& line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

namespace {

std::string UriOf(T_Qor_Contact h) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_HString hUri = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(Qor_ServiceManagerGetContactProvider(hManager, &hContacts)))
    Qor_ContactProviderGetContactUri(hContacts, h, &hUri);
  // Copied out before the handle is destroyed, so the result does not depend on the core's string.
  std::string uri = chat_line::TextOf(hUri);
  Qor_StringDestroy(&hUri);
  return uri;
}

// A contact handle of the program's own, released when it goes.
struct Contact {
  // Stays null when the provider cannot be had; the destructor then has nothing to release.
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_Contact h = nullptr;
  explicit Contact(const std::string& uri) {
    T_Qor_ServiceManager hManager = nullptr;
    Qor_ServiceManagerGetHandle(&hManager);
    CoreText text(uri.c_str());
    if (Qor_IsSuccess(Qor_ServiceManagerGetContactProvider(hManager, &hContacts)))
      Qor_ContactProviderGetContact(hContacts, nullptr, text, 0, nullptr, &h);
  }
  // Releasing goes through the provider, so a Contact has to go before the core does: see the
  // order in ~Driver.
  ~Contact() {
    if (hContacts != nullptr) Qor_ContactProviderReleaseContact(hContacts, &h);
  }
};

// One chat's id, the user data of its listener.
struct Chat {
  int id = 0;
  T_Qor_ImSession h = nullptr;
  // Filled in when the listener is added; a declined offer keeps 0.
  T_Qor_UInt16 listenerId = 0;
};

// The user data is the Chat given when the listener was added. The pointer stays good because
// State holds each Chat on the heap and erases none while the core runs.
std::string Id(T_Qor_UserData u) { return std::to_string(static_cast<Chat*>(u)->id); }

// One static table serves all chats, which the user data tells apart. The entries are matched by
// position, so their order must follow the fields of T_Qor_ImSessionListener; a null entry is an
// event not listened to. For chat 2 a state change to 3 with reason 0 reads "state 2 3 0".
const T_Qor_ImSessionListener* ChatListener() {
  static const T_Qor_ImSessionListener listener = {
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_Int32 eState, T_Qor_Int32 iReason) {
        Emit("state " + Id(u) + " " + std::to_string(eState) + " " + std::to_string(iReason));
      },
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_HString hUri, const T_Qor_MsrpContentInfo* p) {
        // A line in a CPIM envelope is told by what it wraps, and what it asks.
        const chat_line::Unwrapped line = chat_line::Unwrap(*p->pContent);
        // Told ahead of the content and with the message's id, which is what "chat displayed"
        // wants back from the test.
        if (!line.imdnId.empty()) Emit("asks " + Id(u) + " " + line.imdnId + " " + Escape(line.ask));
        // The body goes last and through Escape, as the reader cuts events at each newline.
        Emit("content " + Id(u) + " " + chat_line::TextOf(hUri) + " " + line.type + " " +
             Escape(line.body));
      },
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_HString, T_Qor_Int32 iStatus, T_Qor_Int32 iKind) {
        Emit("result " + Id(u) + " " + std::to_string(iStatus) + " " + std::to_string(iKind));
      },
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_Int32 iStatus) {
        Emit("connection " + Id(u) + " " + std::to_string(iStatus));
      },
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_Int32 iStatus, T_Qor_HString) {
        Emit("sent " + Id(u) + " " + std::to_string(iStatus));
      },
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_Int32 eState, const T_Qor_ImComposingInfo*) {
        Emit("composing " + Id(u) + " " + std::to_string(eState));
      },
      nullptr,
      nullptr,
      [](T_Qor_UserData u, T_Qor_ImSession) { Emit("tick " + Id(u)); },
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_HString hId, const T_Qor_UriList* pDelivered,
         const T_Qor_UriList* pFailed) {
        Emit("final " + Id(u) + " " + chat_line::TextOf(hId) + " " +
             chat_line::UrisOf("delivered", pDelivered) + " " + chat_line::UrisOf("failed", pFailed));
      },
      [](T_Qor_UserData u, T_Qor_ImSession) { Emit("focus " + Id(u)); },
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_HString hId, T_Qor_Int32 eDisposition,
         T_Qor_Int32 eStatus) {
        Emit("receipt " + Id(u) + " " + chat_line::TextOf(hId) + " " +
             std::to_string(eDisposition) + " " + std::to_string(eStatus));
      },
  };
  return &listener;
}

// Online, the line answers OPTIONS as a chat client does, with the tags it
// registers: the adapter's own answer names no chat, and a peer would
// write to a client that says so by standalone messages alone.
void OnOnline(T_Qor_UserData, T_Qor_Status status) {
  if (Qor_IsSuccess(status)) {
    Qor_MutexGuard guard(Qor_ServiceManagerCurrentMutex());
    const T_Qor_Status listening = Qor_CapabilityListen();
    // A failure to listen replaces the sign-in's success, so a success in the "online" line stands
    // for both steps.
    if (Qor_IsFailure(listening)) status = listening;
  }
  Emit("online " + std::to_string(status));
}
// The signed-out line's adapter is gone, and with it what answered OPTIONS.
void OnOffline(T_Qor_UserData, T_Qor_Status status) {
  Qor_CapabilityForget();
  Emit("offline " + std::to_string(status));
}

// Gives the text of part 0 alone; a message without parts, or one whose parts cannot be read,
// gives an empty string.
std::string FirstPart(T_Qor_ImMessage h) {
  T_Qor_Vector hParts = nullptr;
  T_Qor_VectorItem item = nullptr;
  if (Qor_IsFailure(Qor_ImMessageGetParts(h, &hParts)) || hParts == nullptr ||
      Qor_IsFailure(Qor_VectorGetItemAt(hParts, 0, &item)) || item == nullptr)
    return "";
  return chat_line::TextOf(static_cast<T_Qor_ImPart*>(item)->m_hContent);
}

// A delivery notification's "MESSAGE-ID STATUS": whose delivery it tells, and how it went.
std::string Report(T_Qor_ImMessage h) {
  T_Qor_HString hId = nullptr;
  // Starts at -1, so that a status that was not filled in does not pass for a real one.
  T_Qor_Int32 status = -1;
  Qor_ImMessageGetImdnMessageId(h, &hId);
  Qor_ImMessageGetImdnStatus(h, &status);
  const std::string text = chat_line::TextOf(hId) + " " + std::to_string(status);
  Qor_StringDestroy(&hId);
  return text;
}

// Built once and kept for the program's life, since the core is given its address. The braces zero
// the table first, so callbacks not set here are null.
const T_Qor_MessagingListener* MessagingListener() {
  static const T_Qor_MessagingListener listener = [] {
    T_Qor_MessagingListener l{};
    l.m_fpStateChanged = [](T_Qor_UserData, T_Qor_MessagingController, T_Qor_Int32 eState) {
      Emit("messaging " + std::to_string(eState));
    };
    l.m_fpMessageStatus = [](T_Qor_UserData, T_Qor_ImMessage, T_Qor_Int32 eState) {
      Emit("pager-state " + std::to_string(eState));
    };
    l.m_fpPagerReceived = [](T_Qor_UserData, T_Qor_ImMessage h) {
      T_Qor_Contact hFrom = nullptr;
      Qor_ImMessageGetFromUri(h, &hFrom);
      T_Qor_Int32 kind = -1;
      Qor_ImMessageGetType(h, &kind);
      // A notification ends here as "report ...", so a test counting "pager" lines counts real
      // messages alone.
      if (kind == e_Qor_ImMessageKind_ImdnReport) return Emit("report " + UriOf(hFrom) + " " + Report(h));
      Emit("pager " + UriOf(hFrom) + " " + Escape(FirstPart(h)));
    };
    return l;
  }();
  return &listener;
}

}  // namespace

struct Driver::State {
  std::unique_ptr<kamailio_line::World> world;
  // Null until Online has fetched it; being set also tells a later Online that the incoming
  // callbacks are in place.
  T_Qor_MSManager sessions = nullptr;
  std::unique_ptr<Contact> self;
  std::mutex lock;  // the chats and the offers' answer
  // By chat number. Entries are not erased: the numbering and the listeners' user data both rest
  // on that.
  std::map<int, std::unique_ptr<Chat>> chats;
  std::vector<std::thread> sendTasks;  // joined once their sessions are stopped
  bool bAccept = true;
  // 0 means not registered yet, which lets Listen be called again and again.
  T_Qor_UInt16 messagingListener = 0;

  // Numbers count up from 1: with two chats held, the next is 3. It takes the lock itself, so a
  // caller must not hold it.
  Chat* NewChat(T_Qor_ImSession h) {
    std::lock_guard<std::mutex> guard(lock);
    const int id = static_cast<int>(chats.size()) + 1;
    chats[id] = std::make_unique<Chat>(Chat{id, h, 0});
    return chats[id].get();
  }
  // Null for an unknown number. Text that is no number becomes 0 through atoi, which no chat has,
  // so "abc" gives null too.
  T_Qor_ImSession ChatOf(const std::string& id) {
    std::lock_guard<std::mutex> guard(lock);
    const auto found = chats.find(std::atoi(id.c_str()));
    return found == chats.end() ? nullptr : found->second->h;
  }

  static void Offered(T_Qor_UserData u, T_Qor_Contact hRemote, T_Qor_Contact,
                      const T_Qor_MSIncomingService* p, T_Qor_UInt32 n) {
    auto* self = static_cast<State*>(u);
    // The core's entries are const, so the answers are written into a copy, which goes back whole
    // at the end.
    std::vector<T_Qor_MSIncomingService> entries(p, p + n);
    bool bAccept = false;
    {
      // The flag is read in a scope of its own, because NewChat below takes the same lock and
      // would deadlock if it were still held.
      std::lock_guard<std::mutex> guard(self->lock);
      bAccept = self->bAccept;
    }
    for (T_Qor_MSIncomingService& e : entries) {
      e.bAccepted = bAccept ? 1 : 0;
      if (e.eKind == e_Qor_MSServiceKindVoice) {
        // A call is answered like any other offer but gets no chat number, so commands cannot name
        // it.
        Emit("call " + UriOf(hRemote));
        continue;
      }
      T_Qor_Int32 kind = -1;
      if (Qor_IsFailure(Qor_ImSessionGetKind(e.hService, &kind))) continue;
      Chat* chat = self->NewChat(e.hService);
      // Added before the answer goes out below, so that events the answer sets off are heard. A
      // declined offer is still numbered and told, without a listener.
      if (bAccept) Qor_ImSessionAddListener(e.hService, ChatListener(), chat, &chat->listenerId);
      if (bAccept) ListenToFile(e.hService, chat->id);
      Emit("offered " + std::to_string(chat->id) + " " + std::to_string(kind) + " " +
           UriOf(hRemote));
    }
    Qor_MSManagerAcceptMedia(self->sessions, entries.data(), n);
  }
  // Nothing to do: Offered answers within its own call and leaves no offer waiting.
  static void Withdrawn(T_Qor_UserData, T_Qor_Contact, T_Qor_Contact,
                        const T_Qor_MSIncomingService*, T_Qor_UInt32) {}

  // The messaging listener, as soon as the controller exists.
  void Listen() {
    // While there is no controller the id stays 0 and the next call tries again; once registered,
    // further calls change nothing.
    Qor_MutexGuard guard(Qor_ServiceManagerCurrentMutex());
    T_Qor_MessagingController hc = nullptr;
    if (messagingListener == 0 && Qor_IsSuccess(Qor_MessagingControllerGet(&hc)) && hc != nullptr)
      Qor_MessagingControllerAddListener(hc, MessagingListener(), nullptr, &messagingListener);
  }

  // One more messaging listener beside the first: each hears every event.
  T_Qor_Status ListenAgain() {
    Qor_MutexGuard guard(Qor_ServiceManagerCurrentMutex());
    T_Qor_MessagingController hc = nullptr;
    T_Qor_Status status = Qor_MessagingControllerGet(&hc);
    // Success without a controller would read as "listening" in the "done" line, so it becomes a
    // failure.
    if (Qor_IsSuccess(status) && hc == nullptr) status = e_Qor_Status_IllegalState;
    T_Qor_UInt16 id = 0;
    // Both registrations share one table, so after one "listen" a single incoming message gives
    // two "pager" lines.
    if (Qor_IsSuccess(status))
      status = Qor_MessagingControllerAddListener(hc, MessagingListener(), nullptr, &id);
    return status;
  }

  // Signs in; once the chat service is available the program owns the
  // incoming sessions (the multimedia-session manager exists from then on).
  T_Qor_Status Online() {
    Listen();
    // This status tells whether the request was taken; how the sign-in ended comes later, in the
    // "online" line from OnOnline.
    const T_Qor_Status status =
        Qor_ServiceManagerSwitchToOnline(world->manager, OnOnline, nullptr);
    // The controller is made as the sign-in starts: listened to at once,
    // its first changes are heard.
    Listen();
    // On a second sign-in the manager is already known and its callbacks set, so there is no wait
    // for the chat service.
    if (Qor_IsFailure(status) || sessions != nullptr) return status;
    if (!WaitUntil([this] {
          Listen();
          return chat_line::ChatLine::ChatServiceState() == chat_line::kServiceAvailable;
        }))
      return e_Qor_Status_IllegalState;
    T_Qor_ComponentHandle hMS = nullptr;
    if (Qor_IsFailure(Qor_ServiceManagerGetMSManager(world->manager, &hMS)))
      return e_Qor_Status_IllegalState;
    sessions = static_cast<T_Qor_MSManager>(hMS);
    // The core keeps this State as user data, so the State must outlive it: ~Driver destroys the
    // world while m still exists.
    return Qor_MSManagerSetIncomingServiceCallbacks(sessions, Offered, Withdrawn, this);
  }

  T_Qor_Status StartChat(const std::string& uri) {
    Contact remote(uri);
    const T_Qor_ImSessionDescriptor chat = {e_Qor_ImSessionKind_Chat,
                                            e_Qor_ImSessionTransport_Tcp, nullptr, nullptr,
                                            nullptr, 0, nullptr};
    T_Qor_ImSession h = nullptr;
    T_Qor_Status status = Qor_ImSessionCreateOutgoing(sessions, remote.h, self->h, &chat, &h);
    if (Qor_IsFailure(status)) return status;
    Chat* c = NewChat(h);
    // The number is told before the listener is added, so the test knows it before any event line
    // uses it.
    Emit("chat " + std::to_string(c->id));
    return Qor_ImSessionAddListener(h, ChatListener(), c, &c->listenerId);
  }

  T_Qor_Status StartFile(const std::string& args) {
    const std::vector<std::string> g = Fields(args, 3);
    // All four fields are needed: a number, the peer's URI and two that are passed on as text.
    // Fields cuts three times at most, so the last one keeps the rest of the line.
    if (g.size() < 4) return e_Qor_Status_IllegalArgument;
    Contact remote(g[1]);
    T_Qor_ImSession h = nullptr;
    // Qualified because inside State the plain name finds this member and hides the free function.
    T_Qor_Status status =
        second_core::StartFile(sessions, remote.h, self->h, std::atoi(g[0].c_str()), g[2], g[3], &h);
    if (Qor_IsFailure(status)) return status;
    Chat* c = NewChat(h);
    Emit("chat " + std::to_string(c->id));
    ListenToFile(h, c->id);
    return Qor_ImSessionAddListener(h, ChatListener(), c, &c->listenerId);
  }

  // The send task blocks until the file is handed over: it runs on its own
  // thread so that a stop or an end can still be asked for meanwhile.
  void SendFile(const std::string& id, const std::string& path) {
    // Looked up before the lock is taken, as ChatOf takes the same one.
    const T_Qor_ImSession h = ChatOf(id);
    std::lock_guard<std::mutex> guard(lock);
    // The session and path are captured by value: the task runs on after this call has returned.
    // Its "done" line comes when the sending ends, so lines of later commands may come before it.
    sendTasks.emplace_back([h, path] {
      Emit("done file send " + std::to_string(second_core::SendFile(h, path)));
    });
  }

  // A task may be blocked in its send, so every session is asked to stop before any join.
  void StopSendTasks() {
    std::vector<std::thread> tasks;
    {
      std::lock_guard<std::mutex> guard(lock);
      for (auto& entry : chats) Qor_FileTransferStop(entry.second->h);
      tasks.swap(sendTasks);
    }
    // Joined outside the lock, so that a callback that needs it, such as Offered, is not held up
    // meanwhile. Destroying a thread that was not joined would end the program.
    for (std::thread& task : tasks) task.join();
  }

  T_Qor_Status SendPage(const std::string& uri, const std::string& body) {
    Contact remote(uri);
    return chat_line::SendPage(self->h, remote.h, body);
  }
};

Driver::Driver(const std::string& user, const std::vector<std::string>& settings)
    : m(std::make_unique<State>()) {
  const std::string uri = "sip:" + user + "@ostrel.test";
  std::string extra = controller_test::PuidListEntry({uri}) +
                      controller_test::Entry("PrivateId", user + "@ostrel.test");
  for (const std::string& setting : settings) {
    // Cut at the first "=", so "Key=a=b" gives the value "a=b"; a setting without one is passed
    // over.
    const size_t eq = setting.find('=');
    // Put in front of what is there, as these are to win over the line's own. "A=1" then "A=2"
    // ends up as A=2, A=1, then the identity.
    if (eq != std::string::npos)
      extra = controller_test::Entry(setting.substr(0, eq), setting.substr(eq + 1)) + extra;
  }
  m->world = std::make_unique<kamailio_line::World>(chat_line::ChatSettings(extra),
                                                    kamailio_line::AssembledNeighbours());
  // Without a core there is no contact to get: self stays null and Refusal tells the status.
  if (m->world->createStatus != e_Qor_Status_Success) return;
  m->self = std::make_unique<Contact>(uri);
}

Driver::~Driver() {
  // The tasks use the core's sessions, so they end before anything is torn down.
  m->StopSendTasks();
  if (m->world == nullptr) return;
  // Released while the core still has its contact provider.
  m->self.reset();
  m->world->Destroy();
}

std::string Driver::Refusal() const {
  if (m->world->createStatus != e_Qor_Status_Success)
    return "the core was not made (" + std::to_string(m->world->createStatus) + ")";
  // A core that was made also gets its first try at the messaging listener here, ahead of any
  // command.
  m->Listen();
  return "";
}

// False for "quit" alone; a line it cannot use is answered with "unknown" and the program goes on.
bool Driver::Handle(const std::string& line) {
  // Two cuts leave the arguments in one piece: "chat send 1 text/plain hi" gives "chat", "send"
  // and "1 text/plain hi", which the branch cuts again into number, type and body.
  const std::vector<std::string> f = Fields(line, 2);
  const std::string verb = f.empty() ? "" : f[0];
  const std::string what = f.size() > 1 ? f[0] + " " + f[1] : verb;
  // Names the command without its arguments, as in "done chat send STATUS". Two sends to different
  // chats answer alike, so the test tells them apart by order.
  auto done = [&](T_Qor_Status status) { Emit("done " + what + " " + std::to_string(status)); };
  T_Qor_ServiceManager h = m->world->manager;
  if (line == "quit") return false;
  if (line == "online") {
    done(m->Online());
  } else if (line == "offline") {
    // Tells that the request was taken; the "offline" line follows from OnOffline.
    done(Qor_ServiceManagerSwitchToOffline(h, OnOffline, nullptr));
  } else if (verb == "offers" && f.size() == 2) {
    std::lock_guard<std::mutex> guard(m->lock);
    // Any word but "accept" declines, for offers that come from now on. There is no "done" line to
    // wait for.
    m->bAccept = f[1] == "accept";
  } else if (what == "chat start" && f.size() == 3) {
    done(m->StartChat(f[2]));
  } else if (what == "chat send" && f.size() == 3) {
    const std::vector<std::string> g = Fields(f[2], 2);
    // The comma writes the line, then returns true: a bad command does not end the program.
    if (g.size() < 2) return Emit("unknown " + line), true;
    done(chat_line::ChatLine::Send(m->ChatOf(g[0]), g[1], g.size() > 2 ? Unescape(g[2]) : ""));
  } else if (what == "chat ask" && f.size() == 3) {
    // chat ask ID TYPE BODY: the line asks for delivery and display notifications.
    const std::vector<std::string> g = Fields(f[2], 2);
    if (g.size() < 2) return Emit("unknown " + line), true;
    std::string id;
    const T_Qor_Status status = chat_line::ChatLine::Send(
        m->ChatOf(g[0]), g[1], g.size() > 2 ? Unescape(g[2]) : "",
        e_Qor_ImdnAsk_PositiveDelivery | e_Qor_ImdnAsk_Display, &id);
    // Comes before "done", so a test that has waited for that finds the id already among its
    // events.
    Emit("asked " + g[0] + " " + id);
    done(status);
  } else if (what == "chat displayed" && f.size() == 3) {
    // chat displayed ID IMDN-ID: the peer's line was shown.
    const std::vector<std::string> g = Fields(f[2], 1);
    if (g.size() < 2) return Emit("unknown " + line), true;
    CoreText imdnId(g[1].c_str());
    done(Qor_ImSessionSendDisplayNotification(m->ChatOf(g[0]), imdnId));
  } else if (what == "chat end" && f.size() == 3) {
    done(Qor_ImSessionEnd(m->ChatOf(f[2])));
  } else if (what == "file start" && f.size() == 3) {
    done(m->StartFile(f[2]));
  } else if (what == "file send" && f.size() == 3) {
    const std::vector<std::string> g = Fields(f[2], 1);
    if (g.size() < 2) return Emit("unknown " + line), true;
    // No "done" here: the task writes it when the sending is over.
    m->SendFile(g[0], g[1]);
  } else if (what == "file stop" && f.size() == 3) {
    done(Qor_FileTransferStop(m->ChatOf(f[2])));
  } else if (verb == "service" && f.size() == 2) {
    // The answer is this line itself, with the number as it was given and then the state.
    Emit("service " + f[1] + " " +
         std::to_string(chat_line::ChatLine::ServiceState(
             static_cast<T_Qor_UInt32>(std::strtoul(f[1].c_str(), nullptr, 10)))));
  } else if (line == "listen") {
    done(m->ListenAgain());
  } else if (what == "page send" && f.size() == 3) {
    const std::vector<std::string> g = Fields(f[2], 1);
    done(m->SendPage(g[0], g.size() > 1 ? Unescape(g[1]) : ""));
  } else if (what == "page as" && f.size() == 3) {
    const std::vector<std::string> g = Fields(f[2], 3);
    if (g.size() < 3) return Emit("unknown " + line), true;
    done(chat_line::WriteImAskingForDelivery(h, g[0], g[1], g[2], g.size() > 3 ? Unescape(g[3]) : "",
                                             g[0]));
  } else {
    // Also reached by a known command that lacks its arguments, such as "chat start" without a
    // URI.
    Emit("unknown " + line);
  }
  return true;
}

}  // namespace second_core
