// The disc of a boot, mounted once and shared.
#include "cdrom/mounted_disc.h"

#include <atomic>
#include <new>
#include <utility>

namespace PS1 {

namespace {

std::atomic<uint64_t> s_mounted_discs_alive{0};

}  // namespace

MountedDisc::MountedDisc(std::string chosen, KelvantorV4::DiscPathResolution resolution)
    : chosen_(std::move(chosen)), resolution_(std::move(resolution)) {
  s_mounted_discs_alive.fetch_add(1, std::memory_order_relaxed);
}

MountedDisc::~MountedDisc() { s_mounted_discs_alive.fetch_sub(1, std::memory_order_relaxed); }

std::shared_ptr<MountedDisc> MountedDisc::Mount(const std::string& chosen,
                                                const KelvantorV4::DiscPathResolution& resolution) {
  return std::shared_ptr<MountedDisc>(new MountedDisc(chosen, resolution));
}

std::shared_ptr<MountedDisc> MountedDisc::MountFile(const std::string& path) {
  KelvantorV4::DiscPathResolution r;
  r.requested = r.mount_path = r.data_file = path;
  return Mount(path, r);
}

void MountedDisc::EnsureOpened() {
  std::call_once(opened_, [this] { reader_.Open(resolution_.mount_path); });
}

bool MountedDisc::mounted() {
  EnsureOpened();
  return reader_.IsOpen();
}

const std::string& MountedDisc::open_error() {
  EnsureOpened();
  return reader_.LastOpenError();
}

ISOReader& MountedDisc::reader() {
  EnsureOpened();
  return reader_;
}

uint64_t mounted_disc_live_count() { return s_mounted_discs_alive.load(std::memory_order_relaxed); }

}  // namespace PS1

IsoHandle iso_handle_for(const std::shared_ptr<PS1::MountedDisc>& disc) {
  if (!disc || !disc->mounted()) return nullptr;
  return new (std::nothrow) IsoHandleOpaque{disc};
}
