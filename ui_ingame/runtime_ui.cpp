// The runtime menu model: sections, folders, rows and the seven inputs.
// Pages are never stored; every count and row walks the item list again.
#include "ui_ingame/runtime_ui.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace KelvantorV4::runtime_ui {
namespace {
int g_fail_at = 0;
int g_alloc_count = 0;
}  // namespace

void set_alloc_failure(int nth) {
  g_fail_at = nth > 0 ? nth : 0;
  g_alloc_count = 0;
}
int alloc_count() { return g_alloc_count; }

// Every allocation of the menu goes through here so tests can fail each one.
void* ui_calloc(size_t count, size_t size) {
  ++g_alloc_count;
  if (g_fail_at > 0 && g_alloc_count == g_fail_at) return nullptr;
  return std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
}
}  // namespace KelvantorV4::runtime_ui

using KelvantorV4::runtime_ui::ui_calloc;

namespace {
void item_value(const TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item, char* out, size_t cap);
}

void KelvantorV4::runtime_ui::format_item_value(const TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item, char* out,
                                                size_t capacity) {
  if (!ui || !item || !out || capacity == 0) return;
  item_value(ui, item, out, capacity);
}

namespace {

constexpr uint32_t kConfirmTicks = 180;
constexpr uint32_t kStatusTicks = 180;
constexpr uint32_t kSavedTicks = 90;
constexpr size_t kMaxDepth = 8;

const char* item_path(const TarvicRuntimeUiItem& item) {
  return (item.path && item.path[0]) ? item.path : "Settings";
}

bool path_malformed(const char* p) {
  if (!p || !p[0]) return false;
  size_t n = std::strlen(p);
  return p[0] == '/' || p[n - 1] == '/' || std::strstr(p, "//") != nullptr;
}

const char* id_of(const TarvicRuntimeUiItem* item) { return (item && item->id) ? item->id : ""; }

bool same_id(const TarvicRuntimeUiItem* a, const TarvicRuntimeUiItem* b) {
  return std::strcmp(id_of(a), id_of(b)) == 0;
}

void copy_text(char* dst, size_t cap, const char* src) {
  size_t n = 0;
  if (src)
    while (n + 1 < cap && src[n]) {
      dst[n] = src[n];
      ++n;
    }
  dst[n] = 0;
}

// The page prefix: section name, then '/' and the folder when inside one.
size_t page_prefix(const TarvicRuntimeUi* ui, char* out /*256*/) {
  if (ui->section >= ui->section_count || !ui->sections[ui->section]) {
    out[0] = 0;
    return 0;
  }
  int n;
  if (ui->folder[0])
    n = std::snprintf(out, 256, "%s/%s", ui->sections[ui->section], ui->folder);
  else
    n = std::snprintf(out, 256, "%s", ui->sections[ui->section]);
  if (n < 0) n = 0;
  return n > 255 ? 255 : static_cast<size_t>(n);
}

struct PageHit {
  const TarvicRuntimeUiItem* item = nullptr;
  const char* name = nullptr;  // folder name start (inside the item's path)
  size_t name_len = 0;
  bool found = false;
};

// Enumerates the current page.  With want == SIZE_MAX it only counts.
size_t page_walk(const TarvicRuntimeUi* ui, size_t want, PageHit* hit) {
  char prefix[256];
  if (ui->section >= ui->section_count) return 0;
  size_t plen = page_prefix(ui, prefix);
  size_t count = 0;
  const TarvicRuntimeUiItem* items = ui->desc.items;
  for (size_t i = 0; i < ui->desc.item_count; ++i) {
    const TarvicRuntimeUiItem& it = items[i];
    if (path_malformed(it.path)) continue;
    const char* p = item_path(it);
    if (std::strncmp(p, prefix, plen) != 0) continue;
    const char* rest = p + plen;
    const char* name = nullptr;
    size_t name_len = 0;
    if (*rest == 0) {
      // item entry
    } else if (rest[0] == '/' && rest[1]) {
      name = rest + 1;
      const char* slash = std::strchr(name, '/');
      name_len = slash ? static_cast<size_t>(slash - name) : std::strlen(name);
      // A folder already produced by an earlier item adds no entry.
      bool seen = false;
      for (size_t j = 0; j < i && !seen; ++j) {
        const TarvicRuntimeUiItem& e = items[j];
        if (path_malformed(e.path)) continue;
        const char* q = item_path(e);
        if (std::strncmp(q, prefix, plen) != 0 || q[plen] != '/') continue;
        const char* qn = q + plen + 1;
        const char* qs = std::strchr(qn, '/');
        size_t ql = qs ? static_cast<size_t>(qs - qn) : std::strlen(qn);
        seen = ql == name_len && std::memcmp(qn, name, name_len) == 0;
      }
      if (seen) continue;
    } else {
      continue;
    }
    if (count == want && hit) {
      hit->found = true;
      hit->item = name ? nullptr : &it;
      hit->name = name;
      hit->name_len = name_len;
      return count;
    }
    ++count;
  }
  return count;
}

bool page_get(const TarvicRuntimeUi* ui, size_t index, PageHit* hit) {
  page_walk(ui, index, hit);
  return hit->found;
}

int enabled_of(const TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item) {
  return ui->desc.enabled ? (ui->desc.enabled(ui->desc.user, item) != 0) : 1;
}

void select_first_row(TarvicRuntimeUi* ui) {
  ui->row = 0;
  if (!(ui->desc.nav_flags & 1)) return;
  size_t n = page_walk(ui, SIZE_MAX, nullptr);
  for (size_t i = 0; i < n; ++i) {
    PageHit h;
    if (!page_get(ui, i, &h)) break;
    if (!h.item || enabled_of(ui, h.item)) {
      ui->row = i;
      return;
    }
  }
}

void item_value(const TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item, char* out, size_t cap) {
  if (item->kind == TARVIC_UI_KIND_ACTION) {
    copy_text(out, cap, ">");
    return;
  }
  int v = 0;
  if (!ui->desc.get || !ui->desc.get(ui->desc.user, item, &v)) {
    copy_text(out, cap, "?");
    return;
  }
  if (item->kind == TARVIC_UI_KIND_TOGGLE) {
    copy_text(out, cap, v ? "On" : "Off");
    return;
  }
  if (item->kind == TARVIC_UI_KIND_CHOICE && item->labels && item->label_count) {
    const char* label = KelvantorV4::runtime_ui::choice_label(item, v);
    copy_text(out, cap, label ? label : "?");
    return;
  }
  std::snprintf(out, cap, "%d", v);
}

void set_status_ticks(TarvicRuntimeUi* ui, const char* text, uint32_t ticks) {
  copy_text(ui->status_text, sizeof ui->status_text, text);
  ui->status_ticks = ui->status_text[0] ? ticks : 0;
  ui->status_frac = 0;
}

void applied(TarvicRuntimeUi* ui) {
  set_status_ticks(ui, "Saved", kSavedTicks);
  ui->pending_confirm = nullptr;
  if (ui->desc.changed) ui->desc.changed(ui->desc.user);
}

const char* confirm_text_for(const TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item) {
  if (!ui->confirm_texts || item < ui->desc.items || item >= ui->desc.items + ui->desc.item_count) return nullptr;
  return ui->confirm_texts[item - ui->desc.items];
}

void reset_to_list(TarvicRuntimeUi* ui) {
  ui->in_section = 0;
  ui->row = 0;
  ui->folder[0] = 0;
  ui->depth = 0;
}

void make_open(TarvicRuntimeUi* ui) {
  reset_to_list(ui);
  if (!ui->open) {
    ui->open = 1;
    if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
  }
}

float clamp01(float v) {
  if (std::isnan(v) || v < 0.0f) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

}  // namespace

extern "C" {

TarvicRuntimeUi* tarvic_runtime_ui_create(const TarvicRuntimeUiDesc* desc) {
  if (!desc || !desc->items || desc->item_count == 0) return nullptr;
  auto* ui = static_cast<TarvicRuntimeUi*>(ui_calloc(1, sizeof(TarvicRuntimeUi)));
  if (!ui) return nullptr;
  ui->desc = *desc;
  ui->backdrop_dim = 0.5882353f;
  ui->panel_opacity = 1.0f;
  ui->sections = static_cast<char**>(ui_calloc(desc->item_count, sizeof(char*)));
  if (!ui->sections) {
    std::free(ui);
    return nullptr;
  }
  for (size_t i = 0; i < desc->item_count; ++i) {
    const TarvicRuntimeUiItem& it = desc->items[i];
    if (path_malformed(it.path)) continue;
    const char* p = item_path(it);
    const char* slash = std::strchr(p, '/');
    size_t len = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
    bool known = false;
    for (size_t s = 0; s < ui->section_count && !known; ++s)
      known = std::strlen(ui->sections[s]) == len && std::memcmp(ui->sections[s], p, len) == 0;
    if (known) continue;
    char* copy = static_cast<char*>(ui_calloc(len + 1, 1));
    if (!copy) continue;  // dropped; the walk goes on
    std::memcpy(copy, p, len);
    ui->sections[ui->section_count++] = copy;
  }
  return ui;
}

void tarvic_runtime_ui_destroy(TarvicRuntimeUi* ui) {
  if (!ui) return;
  if (ui->open && ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
  for (size_t s = 0; s < ui->section_count; ++s) std::free(ui->sections[s]);
  std::free(ui->sections);
  std::free(ui->owned_items);
  std::free(ui->owned_labels);
  std::free(ui->owned_values);
  std::free(ui->confirm_texts);
  std::free(ui);
}

int tarvic_runtime_ui_is_open(const TarvicRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

void tarvic_runtime_ui_open(TarvicRuntimeUi* ui) {
  if (ui) make_open(ui);
}

void tarvic_runtime_ui_close(TarvicRuntimeUi* ui) {
  if (!ui) return;
  ui->text_editing = 0;
  if (ui->pending_confirm) {
    ui->pending_confirm = nullptr;
    ui->status_ticks = 0;
    ui->status_frac = 0;
    ui->status_text[0] = 0;
  }
  if (ui->open) {
    ui->folder[0] = 0;
    ui->depth = 0;
    ui->open = 0;
    ui->in_section = 0;
    if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
  }
}

void tarvic_runtime_ui_enter_section(TarvicRuntimeUi* ui, size_t index) {
  if (!ui || index >= ui->section_count) return;
  ui->section = index;
  ui->in_section = 1;
  ui->folder[0] = 0;
  ui->depth = 0;
  select_first_row(ui);
}

int tarvic_runtime_ui_open_section(TarvicRuntimeUi* ui, const char* name) {
  if (!ui || !name) return 0;
  size_t found = SIZE_MAX;
  for (size_t s = 0; s < ui->section_count; ++s)
    if (std::strcmp(ui->sections[s], name) == 0) {
      found = s;
      break;
    }
  if (found == SIZE_MAX) return 0;
  make_open(ui);
  tarvic_runtime_ui_enter_section(ui, found);
  return 1;
}

void tarvic_runtime_ui_leave_section(TarvicRuntimeUi* ui) {
  if (ui) reset_to_list(ui);
}

int tarvic_runtime_ui_enter_folder(TarvicRuntimeUi* ui, size_t entry) {
  if (!ui || ui->depth >= kMaxDepth) return 0;
  PageHit h;
  if (!page_get(ui, entry, &h) || h.item || !h.name || h.name_len == 0) return 0;
  size_t cur = std::strlen(ui->folder);
  size_t need = cur + (cur ? 1 : 0) + h.name_len;
  if (need > 191) return 0;
  ui->saved_rows[ui->depth++] = ui->row;
  if (cur) ui->folder[cur++] = '/';
  std::memcpy(ui->folder + cur, h.name, h.name_len);
  ui->folder[cur + h.name_len] = 0;
  select_first_row(ui);
  return 1;
}

int tarvic_runtime_ui_leave_folder(TarvicRuntimeUi* ui) {
  if (!ui || !ui->folder[0]) return 0;
  char* slash = std::strrchr(ui->folder, '/');
  if (slash)
    *slash = 0;
  else
    ui->folder[0] = 0;
  if (ui->depth > 0)
    ui->row = ui->saved_rows[--ui->depth];
  else
    ui->row = 0;
  return 1;
}

size_t tarvic_runtime_ui_page_entry_count(const TarvicRuntimeUi* ui) {
  return ui ? page_walk(ui, SIZE_MAX, nullptr) : 0;
}

const TarvicRuntimeUiItem* tarvic_runtime_ui_page_entry(const TarvicRuntimeUi* ui, size_t index, char* name,
                                                        size_t capacity) {
  if (name && capacity) name[0] = 0;
  if (!ui) return nullptr;
  PageHit h;
  if (!page_get(ui, index, &h)) return nullptr;
  if (!h.item && name && capacity) {
    size_t n = h.name_len < capacity - 1 ? h.name_len : capacity - 1;
    std::memcpy(name, h.name, n);
    name[n] = 0;
  }
  return h.item;
}

void tarvic_runtime_ui_page_title(const TarvicRuntimeUi* ui, char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return;
  buffer[0] = 0;
  if (!ui || capacity <= 4) return;
  char prefix[256];
  page_prefix(ui, prefix);
  size_t w = 0;
  for (const char* p = prefix; *p && w + 4 < capacity; ++p) {
    if (*p == '/') {
      std::memcpy(buffer + w, " > ", 3);
      w += 3;
    } else {
      buffer[w++] = *p;
    }
  }
  buffer[w] = 0;
}

size_t tarvic_runtime_ui_section_item_count(const TarvicRuntimeUi* ui, size_t section) {
  if (!ui || section >= ui->section_count) return 0;
  size_t n = 0;
  for (size_t i = 0; i < ui->desc.item_count; ++i) {
    const char* p = ui->desc.items[i].path ? ui->desc.items[i].path : "";
    if (std::strcmp(p, ui->sections[section]) == 0) ++n;
  }
  return n;
}

const TarvicRuntimeUiItem* tarvic_runtime_ui_section_item(const TarvicRuntimeUi* ui, size_t section, size_t n) {
  if (!ui || section >= ui->section_count) return nullptr;
  for (size_t i = 0; i < ui->desc.item_count; ++i) {
    const char* p = ui->desc.items[i].path ? ui->desc.items[i].path : "";
    if (std::strcmp(p, ui->sections[section]) == 0 && n-- == 0) return &ui->desc.items[i];
  }
  return nullptr;
}

size_t tarvic_runtime_ui_view_row_count(const TarvicRuntimeUi* ui) {
  if (!ui) return 0;
  return ui->in_section ? page_walk(ui, SIZE_MAX, nullptr) : ui->section_count;
}

size_t tarvic_runtime_ui_view_selected_row(const TarvicRuntimeUi* ui) {
  if (!ui) return 0;
  return ui->in_section ? ui->row : ui->section;
}

int tarvic_runtime_ui_view_row(const TarvicRuntimeUi* ui, size_t index, TarvicRuntimeUiRow* out) {
  if (!ui || !out) return 0;
  if (!ui->in_section) {
    if (index >= ui->section_count) return 0;
    std::memset(out, 0, sizeof *out);
    out->enabled = 1;
    copy_text(out->label, sizeof out->label, ui->sections[index]);
    return 1;
  }
  PageHit h;
  if (!page_get(ui, index, &h)) return 0;
  std::memset(out, 0, sizeof *out);
  out->enabled = 1;
  if (!h.item) {
    size_t n = h.name_len < sizeof out->label - 1 ? h.name_len : sizeof out->label - 1;
    std::memcpy(out->label, h.name, n);
    return 1;
  }
  out->item = h.item;
  copy_text(out->label, sizeof out->label, h.item->title);
  out->enabled = enabled_of(ui, h.item);
  if (h.item->kind == TARVIC_UI_KIND_TEXT) {
    if (!ui->desc.text_get || !ui->desc.text_get(ui->desc.user, h.item, out->value, sizeof out->value))
      out->value[0] = 0;
    out->value[sizeof out->value - 1] = 0;
  } else {
    item_value(ui, h.item, out->value, sizeof out->value);
  }
  return 1;
}

int tarvic_runtime_ui_item_enabled(const TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item) {
  return enabled_of(ui, item);
}

int tarvic_runtime_ui_current_value(const TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item, int* out) {
  return ui->desc.get && ui->desc.get(ui->desc.user, item, out) ? 1 : 0;
}

void tarvic_runtime_ui_adjust_current(TarvicRuntimeUi* ui, int delta, int activate, int repeat) {
  PageHit h;
  if (!page_get(ui, ui->row, &h)) return;
  if (!h.item) {
    if (activate && !repeat && h.name_len > 0) tarvic_runtime_ui_enter_folder(ui, ui->row);
    return;
  }
  const TarvicRuntimeUiItem* item = h.item;
  if (!enabled_of(ui, item)) return;
  const TarvicRuntimeUiDesc& d = ui->desc;
  switch (item->kind) {
    case TARVIC_UI_KIND_TEXT:
      if (!activate || repeat) return;
      ui->text[0] = 0;
      if (!d.text_get || !d.text_get(d.user, item, ui->text, sizeof ui->text)) ui->text[0] = 0;
      ui->text[sizeof ui->text - 1] = 0;
      ui->text_editing = 1;
      return;
    case TARVIC_UI_KIND_ACTION: {
      if (!activate || repeat || !d.action) return;
      const char* prompt = confirm_text_for(ui, item);
      if (prompt) {
        bool armed = ui->pending_confirm && ui->status_ticks != 0 && same_id(ui->pending_confirm, item);
        if (!armed) {
          set_status_ticks(ui, prompt, kConfirmTicks);
          ui->pending_confirm = item;
          return;
        }
        ui->pending_confirm = nullptr;
      }
      if (d.action(d.user, item)) {
        set_status_ticks(ui, "Done", kSavedTicks);
        ui->pending_confirm = nullptr;
      }
      return;
    }
    default:
      break;
  }
  int cur = 0;
  if (!d.set || !d.get || !d.get(d.user, item, &cur)) return;
  int64_t next = cur;
  int dir = delta < 0 ? -1 : 1;
  if (item->kind == TARVIC_UI_KIND_TOGGLE) {
    if (repeat) return;
    next = cur == 0 ? 1 : 0;
  } else if (item->kind == TARVIC_UI_KIND_CHOICE) {
    int64_t n = item->label_count ? static_cast<int64_t>(item->label_count)
                                  : static_cast<int64_t>(item->max) - item->min + 1;
    if (n < 1) return;
    if (item->values && item->label_count) {
      int64_t idx = 0;
      for (size_t i = 0; i < item->label_count; ++i)
        if (item->values[i] == cur) {
          idx = static_cast<int64_t>(i);
          break;
        }
      idx = ((idx + dir) % n + n) % n;
      next = item->values[idx];
    } else {
      int64_t off = ((static_cast<int64_t>(cur) - item->min + n + dir) % n + n) % n;
      next = item->min + off;
    }
  } else {
    int64_t step = item->step > 1 ? item->step : 1;
    next = static_cast<int64_t>(cur) + dir * step;
    if (next > item->max) next = item->max;
    if (next < item->min) next = item->min;
  }
  if (next == cur) return;
  if (d.set(d.user, item, static_cast<int>(next))) applied(ui);
}

int tarvic_runtime_ui_confirm(TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item, const char* prompt) {
  if (!ui) return 0;
  if (ui->pending_confirm && ui->status_ticks != 0 && same_id(ui->pending_confirm, item)) {
    ui->pending_confirm = nullptr;
    return 1;
  }
  set_status_ticks(ui, prompt ? prompt : "Press again to confirm", kConfirmTicks);
  ui->pending_confirm = item;
  return 0;
}

void tarvic_runtime_ui_current_text(const TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item, char* buffer,
                                    size_t capacity) {
  if (!ui || !buffer || capacity == 0) return;
  buffer[0] = 0;
  if (!ui->desc.text_get || !ui->desc.text_get(ui->desc.user, item, buffer, capacity)) buffer[0] = 0;
  buffer[capacity - 1] = 0;
}

int tarvic_runtime_ui_commit_text(TarvicRuntimeUi* ui, const TarvicRuntimeUiItem* item, const char* text) {
  if (!ui || !ui->desc.text_set) return 0;
  if (!ui->desc.text_set(ui->desc.user, item, text ? text : "")) return 0;
  applied(ui);
  return 1;
}

int tarvic_runtime_ui_wants_text_input(const TarvicRuntimeUi* ui) {
  return ui && ui->open && ui->text_editing ? 1 : 0;
}

void tarvic_runtime_ui_set_status(TarvicRuntimeUi* ui, const char* text) {
  if (!ui) return;
  set_status_ticks(ui, text, kStatusTicks);
  ui->pending_confirm = nullptr;
}

void tarvic_runtime_ui_set_toast(TarvicRuntimeUi* ui, const char* title, const char* body) {
  if (!ui) return;
  copy_text(ui->toast_title, sizeof ui->toast_title, title);
  copy_text(ui->toast_body, sizeof ui->toast_body, body);
}

int tarvic_runtime_ui_toast_visible(const TarvicRuntimeUi* ui) {
  return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}

void tarvic_runtime_ui_set_backdrop(TarvicRuntimeUi* ui, float dim, float opacity) {
  if (!ui) return;
  ui->backdrop_dim = clamp01(dim);
  ui->panel_opacity = clamp01(opacity);
}

int tarvic_runtime_ui_handle_input(TarvicRuntimeUi* ui, int code, int pressed, int repeat) {
  if (!ui) return 0;
  if (!ui->open) {
    if (code == TARVIC_UI_INPUT_MENU && pressed && !repeat) {
      make_open(ui);
      return 1;
    }
    return 0;
  }
  if (!pressed) return 1;
  switch (code) {
    case TARVIC_UI_INPUT_MENU:
      if (!repeat) tarvic_runtime_ui_close(ui);
      break;
    case TARVIC_UI_INPUT_BACK:
      if (repeat) break;
      if (ui->in_section) {
        if (!tarvic_runtime_ui_leave_folder(ui)) reset_to_list(ui);
      } else {
        tarvic_runtime_ui_close(ui);
      }
      break;
    case TARVIC_UI_INPUT_UP:
    case TARVIC_UI_INPUT_DOWN: {
      int dir = code == TARVIC_UI_INPUT_UP ? -1 : 1;
      if (!ui->in_section) {
        if (ui->section_count == 0) {
          ui->section = 0;
        } else {
          ui->section = (ui->section + ui->section_count + dir) % ui->section_count;
        }
        break;
      }
      size_t n = page_walk(ui, SIZE_MAX, nullptr);
      if (n == 0) break;
      size_t r = ui->row % n;
      if (!(ui->desc.nav_flags & 1)) {
        ui->row = (r + n + dir) % n;
        break;
      }
      for (size_t step = 0; step < n; ++step) {
        r = (r + n + dir) % n;
        PageHit h;
        if (page_get(ui, r, &h) && (!h.item || enabled_of(ui, h.item))) {
          ui->row = r;
          break;
        }
      }
      break;
    }
    case TARVIC_UI_INPUT_LEFT:
    case TARVIC_UI_INPUT_RIGHT:
      if (ui->in_section) tarvic_runtime_ui_adjust_current(ui, code == TARVIC_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
      break;
    case TARVIC_UI_INPUT_ACCEPT:
      if (!ui->in_section) {
        if (!repeat && ui->section < ui->section_count) tarvic_runtime_ui_enter_section(ui, ui->section);
      } else {
        tarvic_runtime_ui_adjust_current(ui, 1, 1, repeat);
      }
      break;
    default:
      break;
  }
  return 1;
}

}  // extern "C"

namespace KelvantorV4::runtime_ui {

const char* choice_label(const TarvicRuntimeUiItem* item, int value) {
  if (!item || !item->labels || !item->label_count) return nullptr;
  if (item->values) {
    for (size_t i = 0; i < item->label_count; ++i)
      if (item->values[i] == value) return item->labels[i];
    return nullptr;
  }
  const int64_t idx = static_cast<int64_t>(value) - item->min;
  return idx >= 0 && static_cast<uint64_t>(idx) < item->label_count ? item->labels[idx] : nullptr;
}

}  // namespace KelvantorV4::runtime_ui
