/*
 * Carries device requests between a process without its own kernel host and the process that runs
 * it, as frames on the "kernel" service. OpenRemoteLink yields a RemoteFile, whose reads, writes
 * and controls each put a Pending into RemoteKernel's table and then send a kIo frame. The
 * channel's handler finds that entry again by channel and id, lets the virtual clock go on
 * kPending and finishes the request on kDone. On the service side HandleFrame turns frames into
 * calls on the LinkFile objects kept per connection. A request must be in the table before it is
 * sent, as its reply may come at once.
 */
#include "platform/wdm/remote.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/text.h"
#include "platform/kernel/waits.h"
#include "platform/service/channel.h"
#include "platform/wdm/host_impl.h"
#include "platform/wdm/userio.h"

namespace mfp::wdm {
namespace {

using platform::Frame;
using platform::FrameReader;
using platform::FrameWriter;
using platform::WaitEngine;

constexpr char kService[] = "kernel";

// A reply repeats the id of its request, which is how the client pairs them. kIo is answered by
// kDone and perhaps one kPending; the other requests are answered with their own type, or with
// kFrameError when an open cannot be read.
enum : std::uint32_t {
  kOpen = 1,      // {flags, access, name} -> {error, file}
  kIo = 2,        // {file, major, length, code, outLength, thread, data} -> kPending?, kDone
  kPending = 3,   // {}
  kDone = 4,      // {status, information, data}
  kCancel = 5,    // {file, thread} -> {}
  kClose = 6,     // {file} -> {}
  kControl = 7,   // {command} -> {code, text, with a file (u8)}; the file rides on the reply
};

constexpr NTSTATUS kHostGone = STATUS_DEVICE_NOT_CONNECTED;

// Raised once for each RemoteKernel channel that closes. KernelHostControl sets no handler on its
// channels, so their end does not count.
std::atomic<std::uint64_t> g_hostsEnded{0};

// ---- the client side ----

// A request waiting for the host; for synchronous handles the caller waits
// on it (a wait for another process).
class Pending final : public platform::Waitable {
 public:
  Pending() : Waitable(platform::ObjectKind::Other) {}
  bool IsSignaled(DWORD) const override { return done; }
  bool IsExternal() const override { return true; }

  OVERLAPPED* overlapped = nullptr;
  void* buffer = nullptr;  // read data goes here
  DWORD length = 0;
  // True while this request owes the engine one ReleaseClock. Whoever clears it under the engine
  // lock makes the release, so kPending and kDone together release just once.
  bool clockHeld = false;
  std::shared_ptr<platform::ServiceChannel> channel;  // the one it went out on, until it finishes
  std::shared_ptr<platform::Waitable> event;          // the OVERLAPPED's, waited for through the channel
  bool done = false;  // engine lock
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
};

// The process's single link to the kernel host: the current channel, and the requests in flight on
// it or on an older one. lock_ guards both and is let go before Finish, which takes the engine
// lock and sets the caller's event.
class RemoteKernel {
 public:
  static RemoteKernel& Get() {
    static auto* k = new RemoteKernel;
    return *k;
  }

  std::shared_ptr<platform::ServiceChannel> Channel(DWORD* error) {
    // A dead channel is let go after the lock: its reader thread, which the
    // last reference joins, may be on its way into OnClosed.
    std::shared_ptr<platform::ServiceChannel> old;
    // Declared after old and so destroyed before it: the lock is already free when old drops its
    // reference.
    std::lock_guard lock(lock_);
    if (channel_ && channel_->alive()) return channel_;
    std::string message;
    auto channel = platform::ServiceChannel::Connect(kService, true, &message);
    if (!channel) {
      *error = ERROR_DEVICE_NOT_CONNECTED;
      return nullptr;
    }
    // The handlers capture a raw pointer, since a shared one kept inside the channel's own handler
    // would keep the channel alive for good. It serves only as a key into pending_ and is not
    // dereferenced.
    const platform::ServiceChannel* which = channel.get();
    channel->SetHandler([this, which](Frame f) { OnFrame(which, std::move(f)); }, [this, which] { OnClosed(which); });
    old = std::exchange(channel_, channel);
    return channel_;
  }

  // A request in flight on `channel`, until its reply (or the channel's
  // end) is taken. Requests are known by channel and id: a channel to a new
  // host numbers its requests afresh while the old one's may still be
  // ending.
  void Track(std::uint32_t id, std::shared_ptr<Pending> p, const std::shared_ptr<platform::ServiceChannel>& channel) {
    std::lock_guard lock(lock_);
    // Paired with the Expect(-1) in Take and OnClosed, made for each entry they remove, so the
    // count follows the table.
    channel->Expect(1);
    // While the entry exists it keeps its channel alive, so the address used in the key cannot be
    // reused by a new channel.
    p->channel = channel;
    pending_[{channel.get(), id}] = std::move(p);
  }
  // Removing the entry under the lock decides who finishes the request. A reply, a failed send and
  // the channel's end may race, but only the one that gets the pointer calls Finish.
  std::shared_ptr<Pending> Take(const platform::ServiceChannel* channel, std::uint32_t id) {
    std::lock_guard lock(lock_);
    auto it = pending_.find({channel, id});
    if (it == pending_.end()) return nullptr;
    auto p = std::move(it->second);
    pending_.erase(it);
    p->channel->Expect(-1);
    return p;
  }
  std::shared_ptr<Pending> Find(const platform::ServiceChannel* channel, std::uint32_t id) {
    std::lock_guard lock(lock_);
    auto it = pending_.find({channel, id});
    return it == pending_.end() ? nullptr : it->second;
  }

  // The order matters: the data are copied first, then the result and done are set under the
  // engine lock, then the OVERLAPPED's status, and its event last. Whoever is woken thus finds
  // everything it may read in place.
  static void Finish(const std::shared_ptr<Pending>& p, NTSTATUS status, ULONG_PTR information,
                     std::string_view data) {
    if (p->buffer && !data.empty()) std::memcpy(p->buffer, data.data(), std::min<std::size_t>(data.size(), p->length));
    bool release;
    {
      std::lock_guard engine(WaitEngine::Get().mutex());
      p->status = status;
      p->information = information;
      release = p->clockHeld;
      p->clockHeld = false;
      p->done = true;
      WaitEngine::Get().NotifyLocked();
    }
    if (p->event && p->channel) p->channel->Unbind(p->event.get());
    p->channel.reset();
    if (OVERLAPPED* o = p->overlapped) {
      StoreOverlappedStatus(o, status, information);
      if (o->hEvent) SetEvent(o->hEvent);
    }
    // Released last, so virtual time does not move before the result is stored and the event set.
    if (release) WaitEngine::Get().ReleaseClock();
  }

 private:
  // Frames whose id is not in the table are dropped. That happens when a request completes just as
  // the service decides to send kPending, which then arrives after kDone.
  void OnFrame(const platform::ServiceChannel* channel, Frame f) {
    if (f.type == kPending) {
      if (auto p = Find(channel, f.id)) {
        bool release;
        {
          std::lock_guard engine(WaitEngine::Get().mutex());
          release = p->clockHeld;
          p->clockHeld = false;
        }
        if (release) WaitEngine::Get().ReleaseClock();  // waits on the device: time may pass
      }
    } else if (f.type == kDone) {
      auto p = Take(channel, f.id);
      if (!p) return;
      FrameReader r(f.body);
      std::uint32_t status = 0;
      std::uint64_t information = 0;
      std::string data;
      // The request has already left the table, so an unreadable reply must still finish it here;
      // otherwise its caller would wait forever.
      if (!r.U32(&status) || !r.U64(&information) || !r.Bytes(&data)) {
        Finish(p, STATUS_DEVICE_DATA_ERROR, 0, {});
        return;
      }
      Finish(p, static_cast<NTSTATUS>(status), static_cast<ULONG_PTR>(information), data);
    }
  }

  // The requests of the channel that closed end; another channel's stay.
  void OnClosed(const platform::ServiceChannel* channel) {
    ++g_hostsEnded;
    std::vector<std::shared_ptr<Pending>> all;
    {
      std::lock_guard lock(lock_);
      // Keys sort by channel and then id, so {channel, 0} lands on this channel's first request
      // and the loop stops at the first key of another channel.
      for (auto it = pending_.lower_bound({channel, 0}); it != pending_.end() && it->first.first == channel;) {
        all.push_back(std::move(it->second));
        it = pending_.erase(it);
      }
    }
    for (auto& p : all) {
      p->channel->Expect(-1);
      Finish(p, kHostGone, 0, {});
    }
  }

  std::mutex lock_;
  std::shared_ptr<platform::ServiceChannel> channel_;
  std::map<std::pair<const platform::ServiceChannel*, std::uint32_t>, std::shared_ptr<Pending>> pending_;
};

// A link opened on the host, known there by the number file_ within one connection. It stays with
// the channel it was opened on: a new host does not know the number, so after the old one dies
// this object's requests fail until the link is opened again.
class RemoteFile final : public platform::IoObject {
 public:
  RemoteFile(std::shared_ptr<platform::ServiceChannel> channel, std::uint32_t file, bool overlapped)
      : channel_(std::move(channel)), file_(file), overlapped_(overlapped) {}

  BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* o) override {
    return Issue(IRP_MJ_READ, buffer, size, 0, nullptr, 0, done, o);
  }
  BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* o) override {
    // The size is also sent as outLength, so the host's limit of 64 MiB on that field bounds
    // writes too.
    return Issue(IRP_MJ_WRITE, nullptr, size, 0, buffer, size, done, o);
  }
  BOOL DeviceControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* done,
                     OVERLAPPED* o) override {
    return Issue(IRP_MJ_DEVICE_CONTROL, out, outSize, code, in, inSize, done, o);
  }
  BOOL OverlappedResult(OVERLAPPED* o, DWORD* done, BOOL wait) override {
    // The waiting thread reads the host's reply itself rather than being
    // woken by the channel's reader.
    if (wait && o->hEvent && OverlappedStatus(o) == STATUS_PENDING) {
      if (auto event = platform::ResolveWaitable(o->hEvent)) {
        platform::Waitable* list[1] = {event.get()};
        while (OverlappedStatus(o) == STATUS_PENDING) channel_->Wait(list, false, INFINITE);
      }
    }
    // A caller that looks without waiting looks again later: the reply
    // must not wait for a pump meanwhile.
    if (!wait && OverlappedStatus(o) == STATUS_PENDING) WaitEngine::WakeReaders();
    return DeviceOverlappedResult(o, done, wait);
  }
  // Names the calling thread, which the host matches with the thread id that Issue put into each
  // request. The answer only confirms the cancel; a cancelled request still ends through its own
  // kDone.
  BOOL Cancel() override {
    Frame f{kCancel, 0, FrameWriter().U32(file_).U32(GetCurrentThreadId()).Take()};
    if (!Hold([&] { return channel_->Call(std::move(f)).has_value(); })) return UserResult(kHostGone, 0, nullptr);
    return TRUE;
  }
  void OnHandleClosed() override {
    Frame f{kClose, 0, FrameWriter().U32(file_).Take()};
    Hold([&] { return channel_->Call(std::move(f)).has_value(); });
  }

 private:
  // While the host works on a call, this process's virtual clock stands.
  template <class F>
  static bool Hold(F&& call) {
    WaitEngine::Get().HoldClock();
    bool ok = call();
    WaitEngine::Get().ReleaseClock();
    return ok;
  }

  // The common path of read, write and device control. With an OVERLAPPED in use it returns FALSE
  // with ERROR_IO_PENDING even if the reply or a failure has already come, and the outcome is
  // found in the OVERLAPPED; otherwise it waits here.
  BOOL Issue(UCHAR major, void* out, DWORD outLength, DWORD code, const void* in, DWORD inLength, DWORD* done,
             OVERLAPPED* o) {
    if (done) *done = 0;
    if (!channel_->alive()) return UserResult(kHostGone, 0, done);
    auto p = std::make_shared<Pending>();
    // A handle opened without FILE_FLAG_OVERLAPPED ignores the OVERLAPPED, and an overlapped
    // handle given none waits like a synchronous one.
    p->overlapped = overlapped_ ? o : nullptr;
    p->buffer = out;
    p->length = outLength;
    p->clockHeld = true;
    std::uint32_t id = channel_->NextId();
    // The data follow the fields as the frame's tail, sent from the
    // caller's buffer.
    FrameWriter w;
    // The order is the one the kIo case of HandleFrame reads. A read of 512 bytes sends length
    // 512, code 0 and outLength 512, then the thread and a data size of 0.
    w.U32(file_).U8(major).U32(major == IRP_MJ_WRITE ? inLength : outLength).U32(code).U32(outLength);
    const std::string_view data(static_cast<const char*>(in), in ? inLength : 0);
    w.U32(GetCurrentThreadId()).U32(static_cast<std::uint32_t>(data.size()));
    if (p->overlapped) {
      // Must come before the send: done later, this and the ResetEvent could wipe out the result
      // of a quick reply.
      StoreOverlappedStatus(o, STATUS_PENDING, 0);
      if (o->hEvent) {
        ResetEvent(o->hEvent);
        // A wait on the event reads the reply itself.
        if ((p->event = platform::ResolveWaitable(o->hEvent))) channel_->Bind(p->event.get());
      }
    }
    // The hold comes before Track, because from then on a reply or the channel's end may clear
    // clockHeld and release the clock.
    WaitEngine::Get().HoldClock();
    RemoteKernel::Get().Track(id, p, channel_);
    if (!channel_->SendWithTail({kIo, id, w.Take()}, data)) {
      // When OnClosed has already taken the request, Take returns null and nothing is finished
      // twice.
      if (RemoteKernel::Get().Take(channel_.get(), id)) RemoteKernel::Finish(p, kHostGone, 0, {});
    }
    if (p->overlapped) {
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
    platform::Waitable* list[1] = {p.get()};
    channel_->Wait(list, false, INFINITE);
    return UserResult(p->status, p->information, done);
  }

  std::shared_ptr<platform::ServiceChannel> channel_;
  std::uint32_t file_;
  bool overlapped_;
};

// ---- the service side ----

struct ServerState {
  // Guards the table and nextFile. Files are taken out as shared pointers and called without the
  // lock, so a slow driver does not hold up other connections.
  std::mutex lock;
  std::map<int, std::map<std::uint32_t, std::shared_ptr<LinkFile>>> files;  // by connection
  // Counts across all connections and starts at 1, so a failed open can answer with file 0. A
  // number is looked up only among its own connection's files.
  std::uint32_t nextFile = 1;
};

void SendDone(const std::shared_ptr<platform::ServiceConnection>& c, std::uint32_t id, NTSTATUS status,
              ULONG_PTR information, const void* data, std::size_t n) {
  c->Send({kDone, id, FrameWriter().U32(static_cast<std::uint32_t>(status)).U64(information).Bytes(data, n).Take()});
}

void HandleFrame(ServerState& state, const ControlHandler& control,
                 const std::shared_ptr<platform::ServiceConnection>& c, Frame f) {
  FrameReader r(f.body);
  auto fileOf = [&](std::uint32_t id) -> std::shared_ptr<LinkFile> {
    std::lock_guard lock(state.lock);
    auto& files = state.files[c->id()];
    auto it = files.find(id);
    return it == files.end() ? nullptr : it->second;
  };
  switch (f.type) {
    case kOpen: {
      std::uint32_t flags = 0, access = 0;
      std::string name;
      if (!r.U32(&flags) || !r.U32(&access) || !r.Bytes(&name, 4096) || name.size() % 2) {
        c->Send({platform::kFrameError, f.id, {}});
        return;
      }
      std::u16string wide(name.size() / 2, u'\0');
      for (std::size_t i = 0; i < wide.size(); ++i) {
        // Low byte first: 0x5C 0x00 gives 0x005C, a backslash. The casts keep a byte of 0x80 or
        // more from being sign-extended into the other half.
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(name[2 * i]) |
                                        static_cast<unsigned char>(name[2 * i + 1]) << 8);
      }
      DWORD error = 0;
      auto file = OpenLocalLink(wide, access, flags, &error);
      std::uint32_t id = 0;
      if (file) {
        std::lock_guard lock(state.lock);
        id = state.nextFile++;
        state.files[c->id()][id] = file;
      }
      c->Send({kOpen, f.id, FrameWriter().U32(file ? 0 : error).U32(id).Take()});
      return;
    }
    case kIo: {
      std::uint32_t fileId = 0, length = 0, code = 0, outLength = 0, thread = 0;
      std::uint8_t major = 0;
      // The request's data stay in the frame's body, which lives until the
      // request ends.
      auto body = std::make_shared<std::string>(std::move(f.body));
      FrameReader request(*body);
      std::string_view data;
      if (!request.U32(&fileId) || !request.U8(&major) || !request.U32(&length) || !request.U32(&code) ||
          !request.U32(&outLength) || !request.U32(&thread) || !request.View(&data)) {
        SendDone(c, f.id, STATUS_INVALID_PARAMETER, 0, nullptr, 0);
        return;
      }
      auto file = fileOf(fileId);
      // Submit is given length rather than the size of the data, so a write claiming 10 bytes but
      // carrying 8 would read past the end; the two must agree. The output size is checked before
      // a buffer of that size is allocated.
      if (!file || (major != IRP_MJ_READ && major != IRP_MJ_WRITE && major != IRP_MJ_DEVICE_CONTROL) ||
          (major == IRP_MJ_WRITE && data.size() != length) || outLength > (64u << 20)) {
        SendDone(c, f.id, STATUS_INVALID_HANDLE, 0, nullptr, 0);
        return;
      }
      auto out = std::make_shared<std::string>(major == IRP_MJ_WRITE ? 0 : outLength, '\0');
      auto finished = std::make_shared<std::atomic<bool>>(false);
      std::uint32_t id = f.id;
      // Holds body and out, so the buffers given to Submit outlive this function when the driver
      // keeps the request.
      auto done = [c, id, out, body, finished, major](NTSTATUS status, ULONG_PTR information) {
        // With 64 bytes of room and information 100, the reply says 100 but carries 64 bytes.
        // Writes and failed requests carry none.
        std::size_t n = major == IRP_MJ_WRITE ? 0 : std::min<std::size_t>(information, out->size());
        // Set before the reply goes out, so a request that completes inside Submit is not followed
        // by kPending.
        finished->store(true);
        SendDone(c, id, status, information, out->data(), NT_SUCCESS(status) ? n : 0);
      };
      if (major == IRP_MJ_WRITE) {
        file->Submit(major, const_cast<char*>(data.data()), length, 0, nullptr, 0, nullptr, 0, thread, done);
      } else if (major == IRP_MJ_READ) {
        file->Submit(major, out->data(), outLength, 0, nullptr, 0, nullptr, 0, thread, done);
      } else {
        file->Submit(major, nullptr, 0, code, data.data(), static_cast<DWORD>(data.size()), out->data(), outLength,
                     thread, done);
      }
      // Still not done: it waits on the device.
      if (!finished->load()) c->Send({kPending, id, {}});
      return;
    }
    case kCancel: {
      std::uint32_t fileId = 0, thread = 0;
      if (r.U32(&fileId) && r.U32(&thread)) {
        if (auto file = fileOf(fileId)) file->CancelThread(thread);
      }
      c->Send({kCancel, f.id, {}});
      return;
    }
    case kClose: {
      std::uint32_t fileId = 0;
      std::shared_ptr<LinkFile> file;
      if (r.U32(&fileId)) {
        std::lock_guard lock(state.lock);
        auto& files = state.files[c->id()];
        auto it = files.find(fileId);
        if (it != files.end()) {
          file = std::move(it->second);
          files.erase(it);
        }
      }
      // Closed outside the lock and before the answer, so the caller's close returns after the
      // host's. An unknown number is answered the same way.
      if (file) file->OnHandleClosed();
      file.reset();
      c->Send({kClose, f.id, {}});
      return;
    }
    case kControl: {
      // {code, text, 1 when an open file comes with the reply}
      std::string command, text;
      platform::UniqueFd file;
      // Stays -1 when the command cannot be read or no handler was given. It travels as
      // 0xFFFFFFFF, and the client's cast makes it -1 again.
      int code = -1;
      if (r.Bytes(&command, 4096) && control) code = control(command, &text, &file);
      Frame reply{kControl, f.id,
                  FrameWriter().U32(static_cast<std::uint32_t>(code)).Text(text).U8(file ? 1 : 0).Take()};
      if (file) {
        c->SendWithFile(reply, file.get());
      } else {
        c->Send(reply);
      }
      return;
    }
    default:
      c->Send({platform::kFrameError, f.id, {}});
  }
}

}  // namespace

std::shared_ptr<platform::IoObject> OpenRemoteLink(std::u16string_view name, DWORD access, DWORD flags,
                                                   DWORD* error) {
  std::string bytes;
  for (char16_t ch : name) {
    bytes.push_back(static_cast<char>(ch & 0xFF));
    bytes.push_back(static_cast<char>(ch >> 8));
  }
  // A host that died a moment ago may still take the connection and drop
  // it: the open is tried once more, on a host started anew.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Channel replaces a dead channel, so the second attempt gets a new connection. Errors
    // reported by the host itself are returned without another try.
    auto channel = RemoteKernel::Get().Channel(error);
    if (!channel) return nullptr;
    WaitEngine::Get().HoldClock();
    auto reply = channel->Call({kOpen, 0, FrameWriter().U32(flags).U32(access).Text(bytes).Take()});
    WaitEngine::Get().ReleaseClock();
    if (!reply) {
      *error = ERROR_DEVICE_NOT_CONNECTED;
      if (channel->alive()) return nullptr;  // no answer in time from a live host
      continue;
    }
    std::uint32_t status = 0, file = 0;
    FrameReader r(reply->body);
    if (reply->type != kOpen || !r.U32(&status) || !r.U32(&file)) {
      *error = ERROR_GEN_FAILURE;
      return nullptr;
    }
    if (status != 0) {
      *error = status;
      return nullptr;
    }
    return std::make_shared<RemoteFile>(channel, file, (flags & FILE_FLAG_OVERLAPPED) != 0);
  }
  return nullptr;
}

// Blocks until the service ends. The in-process host runs before the first frame can arrive and
// stops only after ServeService returns, because the handlers open and use its links throughout.
bool ServeKernelHost(ControlHandler control, std::string* error, std::function<void()> onStart) {
  KernelHost::StartInProcess();
  auto state = std::make_shared<ServerState>();
  platform::ServiceHandler handler;
  handler.onListening = std::move(onStart);
  handler.onFrame = [state, control](const std::shared_ptr<platform::ServiceConnection>& c, Frame f) {
    HandleFrame(*state, control, c, std::move(f));
  };
  handler.onClosed = [state](const std::shared_ptr<platform::ServiceConnection>& c) {
    // A caller that went away: its handles close as at its exit.
    std::map<std::uint32_t, std::shared_ptr<LinkFile>> files;
    {
      std::lock_guard lock(state->lock);
      files.swap(state->files[c->id()]);
      state->files.erase(c->id());
    }
    for (auto& [id, file] : files) {
      // Cancelling comes first, so requests a driver still holds can end before their file closes.
      file->CancelThread(LinkFile::kAllThreads);
      file->OnHandleClosed();
    }
  };
  bool ok = platform::ServeService(kService, handler, error);
  KernelHost::StopInProcess();
  return ok;
}

std::uint64_t KernelHostsEnded() { return g_hostsEnded.load(); }

int KernelHostControl(const std::string& command, std::string* text, bool start) {
  return KernelHostControl(command, text, nullptr, start);
}

// Uses a channel of its own and leaves the one shared by open files alone. A return of -1 may mean
// that the host was not reached, and text then says why.
int KernelHostControl(const std::string& command, std::string* text, platform::UniqueFd* file, bool start) {
  if (file) file->Reset();
  std::string message;
  auto channel = platform::ServiceChannel::Connect(kService, start, &message);
  if (!channel) {
    *text = message;
    return -1;
  }
  auto reply = channel->Call({kControl, 0, FrameWriter().Text(command).Take()}, 60000);
  if (!reply) {
    *text = "the kernel host did not answer";
    return -1;
  }
  FrameReader r(reply->body);
  std::uint32_t code = 0;
  std::uint8_t withFile = 0;
  std::string out;
  if (reply->type != kControl || !r.U32(&code) || !r.Bytes(&out) || !r.U8(&withFile)) {
    *text = "the kernel host sent a bad reply";
    return -1;
  }
  // The file came with the reply's first bytes: this channel's only one.
  platform::UniqueFd handed = withFile ? channel->TakeFile() : platform::UniqueFd();
  // The flag promises a file, so a missing one is an error rather than an empty result.
  if (withFile && !handed) {
    *text = "the kernel host's reply lacks its file";
    return -1;
  }
  // Without a place to put it, the file is closed when handed goes out of scope.
  if (file) *file = std::move(handed);
  *text = out;
  return static_cast<int>(code);
}

}  // namespace mfp::wdm
