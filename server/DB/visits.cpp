/*
 * Turns raw detections into visits. pair_visits reads the rows visit_rows_query selects, drops
 * those that can neither open nor close a visit, sorts the rest in memory and walks them once,
 * matching an entrance with the next other passage of the same plate at the same camera. The
 * ALPRDatabase methods at the end run that pairing, order the result through listed_before and
 * copy it into records. The texts of a Visit point into the arena of its VisitList, so the list
 * has to stay alive until the records are made.
 */
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "DB/log_filter.h"
#include "DB/visit_pairing.h"

namespace korvane {
namespace {

// Counts the fields as if they were UTC, then takes the zone offset away. For example 1970-01-01
// 02:00:00 at +120 minutes gives 7200 - 7200 = 0. A missing offset counts as 0.
int64_t epoch_micros(const DateTime& dt) {
  using namespace std::chrono;
  sys_days date{year{dt.year} / month{static_cast<unsigned>(dt.month)} / day{static_cast<unsigned>(dt.day)}};
  int64_t secs = duration_cast<seconds>(date.time_since_epoch()).count() + dt.hour * 3600 + dt.minute * 60 + dt.second;
  secs -= static_cast<int64_t>(dt.offset_minutes.value_or(0)) * 60;
  return secs * 1000000 + dt.microsecond;
}

// Rounds the date down with floor, not toward zero, so a time before 1970 gets the day it lies in
// and a time of day that is not negative.
DateTime utc_fields(VisitClock::time_point tp) {
  using namespace std::chrono;
  auto us = time_point_cast<microseconds>(tp);
  auto date = floor<days>(us);
  year_month_day ymd{date};
  hh_mm_ss<microseconds> tod{us - date};
  DateTime dt;
  dt.year = static_cast<int>(ymd.year());
  dt.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  dt.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  dt.hour = static_cast<int>(tod.hours().count());
  dt.minute = static_cast<int>(tod.minutes().count());
  dt.second = static_cast<int>(tod.seconds().count());
  dt.microsecond = static_cast<int>(tod.subseconds().count());
  dt.offset_minutes = 0;
  return dt;
}

// The stored form "YYYY-MM-DD HH:MM:SS", read without building a DateTime:
// nearly every row has it.
std::optional<ParsedTime> parse_stored_form(std::string_view t) {
  // The length is tested first, which keeps every fixed index below within the text. A text with a
  // fraction or a zone is longer and goes to DateTime::parse instead.
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return std::nullopt;
  // Takes digits only, so a sign or blank inside a number rejects the text.
  auto num = [&](size_t at, size_t len, int& out) {
    out = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  DateTime dt;
  if (!num(0, 4, dt.year) || !num(5, 2, dt.month) || !num(8, 2, dt.day) || !num(11, 2, dt.hour) ||
      !num(14, 2, dt.minute) || !num(17, 2, dt.second))
    return std::nullopt;
  using namespace std::chrono;
  // Year 0 needs its own test because chrono accepts it. ok() refuses days the month lacks, such
  // as 30 February. A refused text is not lost: parse_visit_time tries the general parser next.
  if (dt.year < 1 || dt.hour > 23 || dt.minute > 59 || dt.second > 59 ||
      !year_month_day{year{dt.year}, month{static_cast<unsigned>(dt.month)}, day{static_cast<unsigned>(dt.day)}}.ok())
    return std::nullopt;
  // "2024-03-05 08:15:00" becomes "2024-03-05T08:15:00+00:00": position 10 is the blank between
  // date and time.
  std::string iso(t);
  iso[10] = 'T';
  iso += "+00:00";
  return ParsedTime{std::move(iso), epoch_micros(dt)};
}

// Besides the usual blanks this takes the separator controls 0x1C to 0x1F, which isspace in the C
// locale does not.
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F); }

// Direction as compared: trimmed and lower case; null reads as empty.
std::string normalise_direction(std::string_view text) {
  // Only texts with a byte of 0x80 or more pay for ICU; plain ASCII is handled by the loops below.
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(strip_text(std::string(text)));
    // The root locale keeps the result independent of the server's language settings; under
    // Turkish rules "I" would not become "i" and directions would stop matching.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
  }
  size_t start = 0, end = text.size();
  while (start < end && ascii_space(text[start])) ++start;
  while (end > start && ascii_space(text[end - 1])) --end;
  std::string out(text.substr(start, end - start));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// 1,999,999 microseconds give 1 second, and an end before its start gives 0, so a dwell time is
// never negative.
int64_t whole_seconds(int64_t from_micros, int64_t to_micros) {
  return std::max<int64_t>(0, (to_micros - from_micros) / 1000000);  // toward zero, then at least 0
}

// A passage that opens or closes a visit; the others never matter.
struct Passage {
  uint32_t plate;  // index into the plate texts, replaced by its rank before sorting
  uint32_t camera;
  int64_t camera_id;
  // Breaks ties between equal times when sorting.
  int64_t rowid;
  std::string_view log_id;
  std::string_view time;
  // False means any other non-empty direction, and such a passage closes a visit.
  bool entrance;
};

// What pairing needs of a camera while rows are read; index is its position in VisitList::cameras.
struct CameraInfo {
  uint32_t index;
  std::string entrance;  // normalised; empty: the camera pairs nothing
};

}  // namespace

// Blocks are neither moved nor freed while the arena lives; when _blocks grows, only the pointers
// move. Views handed out earlier therefore stay valid through later calls, and pair_visits relies
// on this.
std::string_view TextArena::add(std::string_view text) {
  if (text.size() > _size - _used) {
    // A text longer than kBlock gets a block of its own size. What was left of the previous block
    // stays unused: with 100 bytes free, a 150-byte text opens a new block.
    _size = std::max(kBlock, text.size());
    _blocks.push_back(std::make_unique<char[]>(_size));
    _used = 0;
  }
  char* at = _blocks.back().get() + _used;
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  _used += text.size();
  return {at, text.size()};
}

// Tries the cheap form first, then the general parser, then now. An open visit whose entrance
// cannot be read gets a dwell of 0, since both of its ends come from the same now.
ParsedTime parse_visit_time(std::string_view text, VisitClock::time_point now) {
  if (auto stored = parse_stored_form(text)) return std::move(*stored);
  auto dt = DateTime::parse(std::string(text));
  if (!dt) dt = utc_fields(now);
  if (!dt->offset_minutes) dt->offset_minutes = 0;  // stored times are UTC
  return {dt->iso_text(), epoch_micros(*dt)};
}

// pair_visits reads the columns by position, so their order in the SELECT and the indexes there
// must change together.
SqlQuery visit_rows_query(const LogFilter& filter) {
  auto selection = [&](const std::string& table) {
    SqlConditions c;
    // Exact plate here, unlike the log's substring search.
    if (given(filter.plate_number)) c.add(table + ".plate_number = ?", {_clean_plate(filter.plate_number)});
    if (filter.camera_id) c.add(table + ".camera_id = ?", {*filter.camera_id});
    return c;
  };
  // Unordered: sorting in memory is several times faster than SQLite's sorter.
  const std::string columns = "SELECT p.rowid, p.log_id, p.plate_number, p.camera_id, p.direction, p.timestamp ";
  auto window = time_window(filter);
  if (!window) {
    SqlConditions c = selection("p");
    return {columns + "FROM plate_logs p" + c.where(), std::move(c.params)};
  }
  // Pairing needs the whole history of a plate at a camera (an entrance
  // before the window can still be pending), but only plates and cameras
  // with a row in the window can have a visit that enters in it. Those are
  // found by time; the "+" then leaves each one's history to the plate index.
  SqlConditions in_window = selection("w");
  window->add_to(in_window, "w.timestamp");
  // DISTINCT matters: a plate with three rows in the window would otherwise join its whole history
  // three times and yield every passage threefold. The plate and camera conditions sit only in the
  // subquery and reach the outer rows through the join.
  return {columns + "FROM plate_logs p JOIN (SELECT DISTINCT w.plate_number, w.camera_id FROM plate_logs w" +
              in_window.where() + ") sel ON sel.plate_number = p.plate_number AND sel.camera_id = +p.camera_id",
          std::move(in_window.params)};
}

// Works in three steps: collect passages under one read, sort them into runs, then scan the runs
// with a single pending entrance. The time window is applied to finished visits in keep, not to
// passages, so an entrance before the window can still take its own exit.
VisitList pair_visits(const ALPRDatabase& db, const LogFilter& filter, VisitClock::time_point now) {
  std::optional<TimeWindow> window = time_window(filter);
  SqlQuery q = visit_rows_query(filter);
  VisitList list;
  std::vector<Passage> passages;
  std::vector<std::string_view> plates;  // distinct plate texts, in the arena
  db._read([&](sqlite::Connection& conn) {  // cameras and rows from one snapshot
    std::unordered_map<int64_t, CameraInfo> cameras;
    for (const auto& cam : conn.query("SELECT camera_id, name, location, entrance_direction FROM cameras")) {
      const auto& entrance = cam["entrance_direction"];
      // The size is read before the push below, so it is the position this camera is about to get.
      // An entrance direction that is not a text becomes empty, and the camera's rows are then
      // skipped.
      cameras[cam["camera_id"].get<int64_t>()] = {
          static_cast<uint32_t>(list.cameras.size()),
          entrance.is_string() ? normalise_direction(entrance.get_ref<const std::string&>()) : std::string()};
      list.cameras.push_back(
          {cam["name"].is_string() ? cam["name"].get<std::string>() : std::string(), cam["location"]});
    }
    std::unordered_map<std::string_view, uint32_t> plate_index;
    sqlite::Statement st(conn.handle(), q.sql);
    st.bind(q.params);
    std::string last_direction;
    std::string last_normalised;
    while (st.step()) {
      auto cam = cameras.find(st.column_int64(3));
      // Rows of a camera that is not in the table, or that has no entrance direction, cannot be
      // told apart as entrance or exit.
      if (cam == cameras.end() || cam->second.entrance.empty()) continue;
      std::string_view raw = st.column_text(4);
      if (raw != last_direction) {  // rows repeat a handful of spellings
        last_direction = raw;
        last_normalised = normalise_direction(raw);
      }
      // A passage without a direction neither opens nor closes a visit.
      if (last_normalised.empty()) continue;
      std::string_view plate = st.column_text(2);
      auto found = plate_index.find(plate);
      if (found == plate_index.end()) {
        // The map key must be the arena's copy: SQLite's column text is only good until the next
        // step.
        std::string_view kept = list.text.add(plate);
        found = plate_index.emplace(kept, static_cast<uint32_t>(plates.size())).first;
        plates.push_back(kept);
      }
      // With a camera entrance of "in", a row saying " IN " opens a visit, while "out" and "left"
      // both close one.
      passages.push_back({found->second, cam->second.index, cam->first, st.column_int64(0),
                          list.text.add(st.column_text(1)), list.text.add(st.column_text(5)),
                          last_normalised == cam->second.entrance});
    }
  });

  // Runs of one plate at one camera, oldest first; passages within one
  // second keep the order they were written in. Plates compare by rank.
  std::vector<uint32_t> by_text(plates.size());
  for (uint32_t i = 0; i < by_text.size(); ++i) by_text[i] = i;
  std::sort(by_text.begin(), by_text.end(), [&](uint32_t a, uint32_t b) { return plates[a] < plates[b]; });
  std::vector<uint32_t> rank(plates.size());
  // Inverts by_text. Plates read as C, A, B give by_text 1, 2, 0 and rank 2, 0, 1. As the plate
  // texts are distinct, comparing ranks equals comparing texts.
  for (uint32_t r = 0; r < by_text.size(); ++r) rank[by_text[r]] = r;
  for (auto& p : passages) p.plate = rank[p.plate];
  // Times compare as text, which is time order as long as they share the stored fixed-width form.
  std::sort(passages.begin(), passages.end(), [](const Passage& a, const Passage& b) {
    if (a.plate != b.plate) return a.plate < b.plate;
    if (a.camera_id != b.camera_id) return a.camera_id < b.camera_id;
    if (a.time != b.time) return a.time < b.time;
    return a.rowid < b.rowid;
  });

  const int64_t now_micros = epoch_micros(utc_fields(now));
  // Points into passages, which must not grow or be reordered from here on.
  const Passage* pending = nullptr;
  auto keep = [&](const Passage& entry, const Passage* exit) {
    // Only the entrance counts: a visit that began before the window is dropped even if it ends
    // inside, and one that begins inside keeps an exit after it.
    if (window && !window->contains(entry.time)) return;
    ParsedTime in = parse_visit_time(entry.time, now);
    Visit v;
    // The plate field holds a rank by now, so by_text leads back to the text.
    v.plate_number = plates[by_text[entry.plate]];
    v.camera_id = entry.camera_id;
    v.camera = entry.camera;
    v.entry_time = list.text.add(in.iso);
    v.entry_log_id = entry.log_id;
    if (exit) {
      ParsedTime out = parse_visit_time(exit->time, now);
      v.exit_time = list.text.add(out.iso);
      v.exit_log_id = exit->log_id;
      v.dwell_seconds = whole_seconds(in.micros, out.micros);
    } else {
      v.dwell_seconds = whole_seconds(in.micros, now_micros);
      v.is_active = true;
    }
    list.visits.push_back(v);
  };
  // Entrances at 08:00 and 08:05 followed by exits at 08:30 and 08:40 give one visit, 08:00 to
  // 08:30, with a dwell of 1800 seconds.
  for (size_t i = 0; i < passages.size(); ++i) {
    const Passage& p = passages[i];
    // Checked before the passage itself is handled, so an exit at one camera cannot close a visit
    // at another.
    if (i > 0 && (p.plate != passages[i - 1].plate || p.camera_id != passages[i - 1].camera_id) && pending) {
      keep(*pending, nullptr);  // still present at the end of its run
      pending = nullptr;
    }
    if (p.entrance) {
      if (!pending) pending = &p;  // a repeated entrance leaves the earlier one pending
    } else if (pending) {
      keep(*pending, &p);
      pending = nullptr;
    }  // an exit with nothing pending is passed over
  }
  // The loop ends a run only on meeting the next one, so the last run is finished here.
  if (pending) keep(*pending, nullptr);
  return list;
}

// The pointers refer into list.visits, so the list must outlive them and stay unchanged. An offset
// past the end gives an empty result. With 10 visits, offset 8 and count 5, begin is 8 and end is
// 10, so two come back.
std::vector<const Visit*> listed_visits(const VisitList& list, int64_t offset, int64_t count) {
  std::vector<const Visit*> all;
  all.reserve(list.visits.size());
  for (const auto& v : list.visits) all.push_back(&v);
  size_t begin = static_cast<size_t>(std::clamp<int64_t>(offset, 0, static_cast<int64_t>(all.size())));
  size_t end = count < 0 ? all.size() : std::min(all.size(), begin + static_cast<size_t>(count));
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(end), all.end(), listed_before);
  return {all.begin() + static_cast<std::ptrdiff_t>(begin), all.begin() + static_cast<std::ptrdiff_t>(end)};
}

// Copies every text out of the arena, so the record may outlive the list. An open visit has null
// for its exit time and exit id.
Record visit_record(const Visit& v, const VisitList& list) {
  auto text = [](std::optional<std::string_view> t) {
    return t ? sqlite::Value(std::string(*t)) : sqlite::Value(nullptr);
  };
  const VisitCamera& cam = list.cameras[v.camera];
  Record r = Record::object();
  r["plate_number"] = std::string(v.plate_number);
  r["camera_id"] = v.camera_id;
  r["camera_name"] = cam.name;
  r["camera_location"] = cam.location;
  r["entry_time"] = std::string(v.entry_time);
  r["exit_time"] = text(v.exit_time);
  r["dwell_seconds"] = v.dwell_seconds;
  r["entry_log_id"] = std::string(v.entry_log_id);
  r["exit_log_id"] = text(v.exit_log_id);
  r["is_active"] = v.is_active;
  return r;
}

// A limit of 0 or less means no limit.
std::vector<Record> ALPRDatabase::get_visits(const LogFilter& filter, int64_t limit, int64_t offset,
                                             std::optional<std::chrono::system_clock::time_point> now) const {
  VisitList list = pair_visits(*this, filter, now.value_or(VisitClock::now()));
  std::vector<Record> out;
  for (const Visit* v : listed_visits(list, offset, limit > 0 ? limit : -1)) out.push_back(visit_record(*v, list));
  return out;
}

// The total counts all visits before paging and comes from the same pairing as the page, so the
// two agree.
ALPRDatabase::VisitPage ALPRDatabase::get_visit_page(const LogFilter& filter, int64_t limit, int64_t offset,
                                                     std::optional<std::chrono::system_clock::time_point> now) const {
  VisitList list = pair_visits(*this, filter, now.value_or(VisitClock::now()));
  VisitPage page;
  page.total = static_cast<int64_t>(list.visits.size());
  for (const Visit* v : listed_visits(list, offset, limit > 0 ? limit : -1)) page.visits.push_back(visit_record(*v, list));
  return page;
}

// Without a time window the whole history is paired, so a vehicle that entered long ago still
// shows. A plate can appear once for each camera where its entrance is pending.
std::vector<Record> ALPRDatabase::get_active_vehicles(std::optional<int64_t> camera_id,
                                                      std::optional<std::chrono::system_clock::time_point> now) const {
  VisitList list = pair_visits(*this, LogFilter{.camera_id = camera_id}, now.value_or(VisitClock::now()));
  std::vector<const Visit*> active;
  for (const auto& v : list.visits)
    if (v.is_active) active.push_back(&v);
  std::sort(active.begin(), active.end(), listed_before);
  std::vector<Record> out;
  for (const Visit* v : active) out.push_back(visit_record(*v, list));
  return out;
}

}  // namespace korvane
