#include "cdrom/cdrom_mod_hooks.h"

constinit CdromModHooks g_cdrom_mod_hooks = {};

bool cdrom_mod_read_disc_file_sectors(const std::string &path, uint32_t max_size, std::vector<uint8_t> *bytes,
                                      uint32_t *lba, uint32_t *size, std::string *error) {
  if (auto f = g_cdrom_mod_hooks.read_disc_file_sectors) return f(path, max_size, bytes, lba, size, error);
  if (bytes) bytes->clear();
  if (lba) *lba = 0;
  if (size) *size = 0;
  if (error) *error = path + ": not found on the disc";
  return false;
}
