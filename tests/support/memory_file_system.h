// A file system in memory behind the OS boundary, for simulations: files as byte vectors,
// POSIX-style byte-range locks owned by processes (the program under test is one, and a
// simulated neighbour that edits the same files another), DOS share modes, and a clock
// that only moves when a call or a wait moves it. An observer hears of every call the
// program under test makes on a file and of every wait, before it happens, and may act
// there as another program would.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "os/os.h"

namespace test_support {

class MemoryFileSystem final : public os::FileSystem, public os::Clock {
 public:
  // The process that opens files through the boundary; others lock through LockAs.
  static constexpr int kProgram = 1;

  enum class CallKind { Read, Write, Lock, Unlock, Size, Sync, Truncate, Wait };
  struct Call {
    CallKind kind;
    std::string path;  // empty for a wait
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // bytes read or written, bytes locked, nanoseconds waited
    os::LockKind lock = os::LockKind::Exclusive;
  };
  // Heard before each call of the program on a file, and before each wait.
  std::function<void(const Call&)> observer;
  // Heard after each write of the program on a file, with where it wrote.
  std::function<void(const std::string& path, std::uint64_t offset, std::uint64_t length)>
      after_write;

  // What a call costs on the clock, for files whose path starts with prefix (the table's
  // files behind a file share): a fixed latency and a time per byte moved.
  void SetLink(std::string prefix, std::uint64_t nanos_per_call, double nanos_per_byte) {
    link_prefix_ = std::move(prefix);
    nanos_per_call_ = nanos_per_call;
    nanos_per_byte_ = nanos_per_byte;
  }

  // ---- os::Clock ----
  std::uint64_t Nanos() override { return now_; }
  void Sleep(std::uint64_t nanos) override {
    Observe({CallKind::Wait, {}, 0, nanos});
    now_ += nanos;
  }

  // ---- direct access, as another process sees the files ----
  bool Exists(const std::string& path) const { return nodes_.count(Normal(path)) != 0; }
  std::vector<std::uint8_t>& Bytes(const std::string& path) { return Node(path).data; }
  // A byte-range lock taken or released by process owner, without waiting.
  bool LockAs(int owner, const std::string& path, std::uint64_t offset, std::uint64_t length,
              os::LockKind kind) {
    return TryLock(Node(path), owner, offset, length, kind);
  }
  void UnlockAs(int owner, const std::string& path, std::uint64_t offset, std::uint64_t length) {
    Unlock(Node(path), owner, offset, length);
  }
  // The byte ranges [from, to) of the file that process owner holds locked.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Held(int owner, const std::string& path) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> held;
    for (const Lock& l : Node(path).locks)
      if (l.owner == owner) held.emplace_back(l.from, l.to);
    return held;
  }
  // Whether another process than owner holds any byte of the range (in a way that
  // conflicts with kind).
  bool HeldByOther(int owner, const std::string& path, std::uint64_t offset, std::uint64_t length,
                   os::LockKind kind) {
    return Conflicts(Node(path), owner, offset, length, kind);
  }
  // The bytes of the file as of its last flush (what a crash would leave).
  std::uint64_t SyncedSize(const std::string& path) { return Node(path).synced; }
  // Writes a file whole, as a tool outside the program would.
  void Put(const std::string& path, std::span<const std::uint8_t> bytes) {
    MakeDirectories(Parent(Normal(path)));
    std::shared_ptr<NodeData>& node = nodes_[Normal(path)];
    if (!node) node = std::make_shared<NodeData>();
    node->data.assign(bytes.begin(), bytes.end());
    node->synced = node->data.size();
  }

  // ---- os::FileSystem ----
  os::OpenResult Open(const std::string& utf8_path, os::Access access, os::Share share) override {
    const std::string path = Normal(utf8_path);
    const auto it = nodes_.find(path);
    if (it == nodes_.end()) return Failure(dirs_.count(path) ? EISDIR : ENOENT);
    return OpenNode(path, it->second, access == os::Access::ReadWrite, share);
  }
  os::OpenResult Create(const std::string& utf8_path) override {
    const std::string path = Normal(utf8_path);
    if (!dirs_.count(Parent(path))) return Failure(ENOENT);
    std::shared_ptr<NodeData>& node = nodes_[path];
    if (!node) node = std::make_shared<NodeData>();
    if (node->opens > 0) return Sharing();
    node->data.clear();
    node->synced = 0;
    return OpenNode(path, node, true, os::Share::Exclusive);
  }
  os::OpenResult CreateNew(const std::string& utf8_path) override {
    const std::string path = Normal(utf8_path);
    if (nodes_.count(path) || dirs_.count(path)) {
      os::OpenResult r;
      r.error = EEXIST;
      r.exists = true;
      return r;
    }
    return Create(path);
  }
  os::PathKind Probe(const std::string& utf8_path) override {
    const std::string path = Normal(utf8_path);
    if (dirs_.count(path)) return os::PathKind::Directory;
    return nodes_.count(path) ? os::PathKind::File : os::PathKind::Missing;
  }
  std::vector<std::string> List(const std::string& utf8_dir) override {
    const std::string dir = Normal(utf8_dir);
    std::vector<std::string> names;
    const auto add = [&](const std::string& path) {
      if (Parent(path) == dir && path != dir) names.push_back(path.substr(Prefix(dir).size()));
    };
    for (const auto& [path, node] : nodes_) add(path);
    for (const std::string& path : dirs_) add(path);
    return names;
  }
  bool MakeDirectories(const std::string& utf8_dir) override {
    for (std::string dir = Normal(utf8_dir); !dir.empty() && dirs_.insert(dir).second;
         dir = Parent(dir)) {
      if (dir == "/") break;
    }
    return true;
  }
  bool Remove(const std::string& utf8_path) override {
    const auto it = nodes_.find(Normal(utf8_path));
    if (it == nodes_.end() || it->second->opens > 0) return false;
    nodes_.erase(it);
    return true;
  }

 private:
  struct Lock {
    int owner;
    std::uint64_t from, to;  // [from, to)
    os::LockKind kind;
  };
  struct NodeData {
    std::vector<std::uint8_t> data;
    std::uint64_t synced = 0;
    std::vector<Lock> locks;
    int opens = 0;
    bool exclusive = false;
  };

  class File final : public os::File {
   public:
    File(MemoryFileSystem& fs, std::string path, std::shared_ptr<NodeData> node, bool write)
        : fs_(fs), path_(std::move(path)), node_(std::move(node)), write_(write) {}
    ~File() override {
      // Closing drops the process's locks on the file, as POSIX does.
      node_->locks.erase(std::remove_if(node_->locks.begin(), node_->locks.end(),
                                        [](const Lock& l) { return l.owner == kProgram; }),
                         node_->locks.end());
      --node_->opens;
      node_->exclusive = false;
    }
    os::IoResult ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
      fs_.Observe({CallKind::Read, path_, offset, out.size()});
      fs_.Charge(path_, out.size());
      const std::vector<std::uint8_t>& d = node_->data;
      const std::size_t n =
          offset >= d.size() ? 0 : std::min<std::size_t>(out.size(), d.size() - offset);
      if (n > 0) std::memcpy(out.data(), d.data() + offset, n);
      return {n, 0};
    }
    os::IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> in) override {
      fs_.Observe({CallKind::Write, path_, offset, in.size()});
      fs_.Charge(path_, in.size());
      if (!write_) return {0, EBADF};
      std::vector<std::uint8_t>& d = node_->data;
      if (d.size() < offset + in.size()) d.resize(offset + in.size(), 0);
      if (!in.empty()) std::memcpy(d.data() + offset, in.data(), in.size());
      if (fs_.after_write) fs_.after_write(path_, offset, in.size());
      return {in.size(), 0};
    }
    std::optional<std::uint64_t> Size() override {
      fs_.Observe({CallKind::Size, path_});
      fs_.Charge(path_, 0);
      return node_->data.size();
    }
    os::LockResult TryLock(std::uint64_t offset, std::uint64_t length, os::LockKind kind) override {
      fs_.Observe({CallKind::Lock, path_, offset, length, kind});
      fs_.Charge(path_, 0);
      return fs_.TryLock(*node_, kProgram, offset, length, kind) ? os::LockResult::Locked
                                                                 : os::LockResult::Refused;
    }
    bool Unlock(std::uint64_t offset, std::uint64_t length) override {
      fs_.Observe({CallKind::Unlock, path_, offset, length});
      fs_.Charge(path_, 0);
      fs_.Unlock(*node_, kProgram, offset, length);
      return true;
    }
    bool Sync() override {
      fs_.Observe({CallKind::Sync, path_});
      fs_.Charge(path_, 0);
      node_->synced = node_->data.size();
      return true;
    }
    bool Truncate(std::uint64_t size) override {
      fs_.Observe({CallKind::Truncate, path_, size});
      fs_.Charge(path_, 0);
      if (!write_) return false;
      node_->data.resize(size, 0);
      node_->synced = std::min(node_->synced, size);
      return true;
    }

   private:
    MemoryFileSystem& fs_;
    std::string path_;
    std::shared_ptr<NodeData> node_;
    bool write_;
  };

  // One spelling of a path: '/' between names (a Windows program may put '\\' there too),
  // no separator doubled or at the end.
  static std::string Normal(const std::string& path) {
    std::string out;
    for (char c : path) {
      if (c == '\\') c = '/';
      if (c == '/' && !out.empty() && out.back() == '/') continue;
      out.push_back(c);
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
  }
  static std::string Parent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
  }
  static std::string Prefix(const std::string& dir) { return dir == "/" ? dir : dir + "/"; }
  static os::OpenResult Failure(int error) {
    os::OpenResult r;
    r.error = error;
    return r;
  }
  static os::OpenResult Sharing() {
    os::OpenResult r;
    r.error = EWOULDBLOCK;
    r.share_violation = true;
    return r;
  }
  NodeData& Node(const std::string& path) {
    std::shared_ptr<NodeData>& node = nodes_[Normal(path)];
    if (!node) node = std::make_shared<NodeData>();
    return *node;
  }
  os::OpenResult OpenNode(const std::string& path, const std::shared_ptr<NodeData>& node,
                          bool write, os::Share share) {
    if (node->exclusive || (share == os::Share::Exclusive && node->opens > 0)) return Sharing();
    ++node->opens;
    node->exclusive = share == os::Share::Exclusive;
    os::OpenResult r;
    r.file = std::make_unique<File>(*this, path, node, write);
    return r;
  }
  void Observe(const Call& call) {
    if (observer) observer(call);
  }
  void Charge(const std::string& path, std::size_t bytes) {
    if (link_prefix_.empty() || path.compare(0, link_prefix_.size(), link_prefix_) != 0) return;
    now_ +=
        nanos_per_call_ + static_cast<std::uint64_t>(nanos_per_byte_ * static_cast<double>(bytes));
  }

  static bool Overlap(const Lock& l, std::uint64_t from, std::uint64_t to) {
    return l.from < to && from < l.to;
  }
  static bool Conflicts(const NodeData& node, int owner, std::uint64_t offset, std::uint64_t length,
                        os::LockKind kind) {
    for (const Lock& l : node.locks)
      if (l.owner != owner && Overlap(l, offset, offset + length) &&
          (kind == os::LockKind::Exclusive || l.kind == os::LockKind::Exclusive))
        return true;
    return false;
  }
  // POSIX semantics: a process's new lock replaces what it held of the range.
  static bool TryLock(NodeData& node, int owner, std::uint64_t offset, std::uint64_t length,
                      os::LockKind kind) {
    if (Conflicts(node, owner, offset, length, kind)) return false;
    Unlock(node, owner, offset, length);
    node.locks.push_back({owner, offset, offset + length, kind});
    return true;
  }
  static void Unlock(NodeData& node, int owner, std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t to = offset + length;
    std::vector<Lock> kept;
    for (const Lock& l : node.locks) {
      if (l.owner != owner || !Overlap(l, offset, to)) {
        kept.push_back(l);
        continue;
      }
      if (l.from < offset) kept.push_back({owner, l.from, offset, l.kind});
      if (to < l.to) kept.push_back({owner, to, l.to, l.kind});
    }
    node.locks = std::move(kept);
  }

  std::map<std::string, std::shared_ptr<NodeData>> nodes_;
  std::set<std::string> dirs_{"/"};
  std::uint64_t now_ = 1'000'000'000;  // a clock that starts at one second
  std::string link_prefix_;
  std::uint64_t nanos_per_call_ = 0;
  double nanos_per_byte_ = 0;
};

}  // namespace test_support
