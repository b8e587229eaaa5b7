/*
 * Implements the Python Workbook class over the engine's WorkbookState. A static opener turns
 * bytes or a file into a state, which new_workbook wraps in a Python object; from then on a method
 * body converts its arguments, calls the engine on that state and turns the result or EngineError
 * into Python objects. Long work such as opening, recalculating, saving and rendering runs with
 * the interpreter lock released, so those stretches touch no Python objects. The typed edits, such
 * as set and undo, meet in mutation(), which builds their common result. add_workbook_members at
 * the end registers the bodies with their signatures and borrow kinds.
 */
#include "module/workbook.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "base/text.h"
#include "workbook/edit.h"
#include "workbook/format.h"
#include "workbook/open.h"
#include "workbook/proposals.h"
#include "workbook/queries.h"
#include "workbook/recalc_entry.h"
#include "workbook/render_entry.h"
#include "workbook/save.h"
#include "workbook/sheets.h"
#include "workbook/state.h"
#include "workbook/view_cache.h"
#include "module/classes.h"
#include "module/convert.h"
#include "module/errors.h"
#include "model/quote.h"
#include "opc/caps.h"
#include "opc/entries.h"
#include "pyapi/args.h"
#include "pyapi/guard.h"
#include "pyapi/method.h"
#include "recalc/engine.h"
#include "requests/requests.h"

namespace qx::module {

using pyapi::Borrow;
using pyapi::Error;
using pyapi::PyResult;
using pyapi::Ref;
using pyapi::Signature;

WorkbookValue::WorkbookValue(std::unique_ptr<WorkbookState> s) : state(std::move(s)) {}
// The borrow word is not moved: a value is only moved into a fresh object, whose word is free.
WorkbookValue::WorkbookValue(WorkbookValue&& o) noexcept : state(std::move(o.state)) {}
WorkbookValue::~WorkbookValue() = default;

namespace {

PyResult<Ref> steal(PyObject* o) {
  if (!o) return Err{Error::fetch()};
  return Ref::steal(o);
}
PyResult<Ref> int_ref(uint64_t v) { return steal(PyLong_FromUnsignedLongLong(v)); }
PyResult<Ref> bool_ref(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
PyResult<Ref> none() { return Ref::borrow(Py_None); }

const WorkbookState& st(const WorkbookValue& v) { return *v.state; }
WorkbookValue& wb(PyObject* self) { return pyapi::value_of<WorkbookValue>(self); }

// Opening

using Opened = Result<std::unique_ptr<WorkbookState>, EngineError>;

// Runs with the interpreter lock held, after the opening is done. An engine error is raised before
// the type is even asked for.
PyResult<Ref> new_workbook(Opened opened) {
  if (!opened) return Err{error_to_exception(std::move(opened).error())};
  auto tp = workbook_type();
  if (!tp) {
    // The returned error has only a fixed text, so the real reason goes to Python's unraisable
    // hook first; otherwise it would be lost.
    std::move(tp).error().restore();
    PyErr_WriteUnraisable(nullptr);
    return Err{Error::internal("failed to create type object for `Workbook`")};
  }
  return pyapi::create<WorkbookValue>(reinterpret_cast<PyTypeObject*>(*tp), WorkbookValue(std::move(*opened)));
}

using Bytes = SharedBytes;

// Runs without the interpreter lock: the workbook keeps `bytes`, which never change.
Opened open_bytes(Bytes bytes, bool build_graph, bool collaborative, uint64_t client_id) {
  return workbook::open_package(std::move(bytes), build_graph, collaborative, client_id);
}

// Opens with build_graph false, where the plain openers pass true, and recalculates the new state
// at once. A failed open skips that step and is handed back as it is.
Opened open_and_recalculate(Bytes bytes, bool collaborative, uint64_t client_id,
                            std::optional<double> now_serial) {
  Opened opened = workbook::open_package(std::move(bytes), false, collaborative, client_id);
  if (opened) workbook::recalculate(**opened, now_serial);
  return opened;
}

// A device, FIFO or socket is neither read nor replaced.
constexpr const char* kNotRegularText = "not a regular file";
constexpr int kNotRegular = -1;  // in place of an error number: EINVAL with kNotRegularText

// Why a file could not be read: an error number, with a text of our own where the system's
// would mislead; `too_large` when the file is longer than any package may be.
struct FileFault {
  int errnum = 0;
  const char* text = nullptr;
  bool too_large = false;
};

// The whole regular file, read no further than kMaxPackageBytes + 1 bytes so that a file that
// grows while it is read is refused by the open as bytes of that length would be. It is opened
// without waiting (a FIFO would wait for a writer) and refused when it is not a regular file.
Result<std::string, FileFault> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Err{FileFault{errno}};
  // The fault is passed by value, so `errno` has been read into it before close can change it.
  auto fail = [&](FileFault f) -> Result<std::string, FileFault> {
    ::close(fd);
    return Err{f};
  };
  struct stat sb{};
  if (::fstat(fd, &sb) != 0) return fail({errno});
  // A folder can be opened for reading, so it gets this far and needs its own test; it goes before
  // the regular-file test to be reported as EISDIR and not with the generic text.
  if (S_ISDIR(sb.st_mode)) return fail({EISDIR});
  if (!S_ISREG(sb.st_mode)) return fail({EINVAL, kNotRegularText});
  constexpr uint64_t kLimit = kMaxPackageBytes + 1;
  // Refused by its size alone, before anything is read. A file of exactly kMaxPackageBytes passes,
  // one byte more does not.
  if (static_cast<uint64_t>(sb.st_size) >= kLimit) return fail({0, nullptr, true});
  std::string out;
  out.reserve(static_cast<size_t>(sb.st_size));
  char buf[1 << 16];
  while (out.size() < kLimit) {
    // The request shrinks near the end so that `out` never passes kLimit. If a file grows during
    // reading, the loop stops with kMaxPackageBytes + 1 bytes, enough to show it is too long; if
    // it shrinks, a read of 0 ends the loop early.
    ssize_t n = ::read(fd, buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, kLimit - out.size())));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail({errno});
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Eight bytes of the kernel's random source, masked to 53 bits.
Result<uint64_t, int> random_client_id() {
  // Also supplies the random part of the temporary file name in replace_file, so a failure of the
  // random source can stop a save as well as a collaborative open.
  uint64_t v = 0;
  auto* p = reinterpret_cast<unsigned char*>(&v);
  size_t got = 0;
  while (got < sizeof v) {
    // May give fewer bytes than asked or be interrupted, so the loop goes on from `got` until all
    // eight are filled.
    ssize_t n = ::getrandom(p + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{errno};
    }
    got += static_cast<size_t>(n);
  }
  return v & workbook::kClientIdMask;
}

constexpr std::string_view kData[] = {"data"};
constexpr std::string_view kPath[] = {"path"};
constexpr std::string_view kSheet[] = {"sheet"};
constexpr std::string_view kSheetAddress[] = {"sheet", "address"};
constexpr std::string_view kSheetRange[] = {"sheet", "range"};
constexpr std::string_view kSetParams[] = {"sheet", "address", "value"};
constexpr std::string_view kSetManyParams[] = {"sheet", "edits"};
constexpr std::string_view kNumberFormatParams[] = {"sheet", "range", "format"};
// Keyword-only names follow the positional ones in the argument array. set_style has 2 positional
// names and 11 options, so its body takes Args<13>, with a[2] "bold" and a[12] "now_serial".
// Adding or moving a name here shifts the indexes that the bodies use.
constexpr pyapi::KeywordOnly kNowSerial[] = {{"now_serial"}};
constexpr pyapi::KeywordOnly kStyleOptions[] = {
    {"bold"},      {"italic"},     {"strikethrough"},        {"font_family"},        {"font_size"},     {"text_color"},
    {"fill_color"}, {"horizontal_alignment"}, {"vertical_alignment"}, {"text_wrapping"}, {"now_serial"}};
constexpr pyapi::KeywordOnly kCollabOptions[] = {{"client_id"}, {"recalculate"}, {"now_serial"}};
constexpr pyapi::KeywordOnly kRenderOptions[] = {{"scale"}, {"range"}, {"max_width"}, {"max_height"}};

// In these signatures the number equals the length of the positional list, and the last member
// holds the keyword-only names. Both must fit the N of the body's Args<N>: open_recalculated has 1
// + 1, hence Args<2>.
constexpr Signature kOpenSig{"open", "Workbook", kData, 1, {}};
constexpr Signature kOpenPathSig{"open_path", "Workbook", kPath, 1, {}};
constexpr Signature kOpenRecalcSig{"open_recalculated", "Workbook", kData, 1, kNowSerial};
constexpr Signature kOpenCollabSig{"open_collaborative", "Workbook", kData, 1, kCollabOptions};
constexpr Signature kRecalcSig{"recalculate", "Workbook", {}, 0, kNowSerial};
constexpr Signature kSavePathSig{"save_path", "Workbook", kPath, 1, {}};
constexpr Signature kSheetIndexSig{"sheet_index", "Workbook", kSheet, 1, {}};
constexpr Signature kValueSig{"value", "Workbook", kSheetAddress, 2, {}};
constexpr Signature kFormulaSig{"formula", "Workbook", kSheetAddress, 2, {}};
constexpr Signature kSetActiveSig{"set_active_sheet", "Workbook", kSheet, 1, {}};
constexpr Signature kMergedSig{"merged_ranges", "Workbook", kSheetRange, 2, {}};
constexpr Signature kSetSig{"set", "Workbook", kSetParams, 3, kNowSerial};
constexpr Signature kSetManySig{"set_many", "Workbook", kSetManyParams, 2, kNowSerial};
constexpr std::string_view kRequest[] = {"request"};
constexpr std::string_view kProposeParams[] = {"agent_id", "edits"};
constexpr std::string_view kProposalId[] = {"proposal_id"};
constexpr pyapi::KeywordOnly kProposeOptions[] = {{"note"}, {"now_serial"}};
constexpr pyapi::KeywordOnly kAcceptOptions[] = {{"force"}, {"now_serial"}};
constexpr Signature kSetNumberFormatSig{"set_number_format", "Workbook", kNumberFormatParams, 3, kNowSerial};
constexpr Signature kSetStyleSig{"set_style", "Workbook", kSheetRange, 2, kStyleOptions};
constexpr Signature kUndoSig{"undo", "Workbook", {}, 0, kNowSerial};
constexpr Signature kRedoSig{"redo", "Workbook", {}, 0, kNowSerial};
constexpr Signature kReadCellsSig{"read_cells_json", "Workbook", kRequest, 1, {}};
constexpr Signature kFindTextSig{"find_text_json", "Workbook", kRequest, 1, {}};
constexpr Signature kValidateSig{"validate_edits_json", "Workbook", kRequest, 1, {}};
constexpr Signature kApplySig{"apply_edits_json", "Workbook", kRequest, 1, {}};
constexpr Signature kProposeSig{"propose", "Workbook", kProposeParams, 2, kProposeOptions};
constexpr Signature kAcceptSig{"accept_proposal", "Workbook", kProposalId, 1, kAcceptOptions};
constexpr Signature kRejectSig{"reject_proposal", "Workbook", kProposalId, 1, {}};
constexpr Signature kRenderSig{"render_png", "Workbook", kSheet, 1, kRenderOptions};

template <size_t N>
using Args = pyapi::Arguments<N>;

// `bytes` is taken while the lock is held and then moved into the unlocked open. The arguments
// after it ask for the graph, no collaboration and a client ID of 0.
PyResult<Ref> open_body(PyObject*, const Args<1>& a) {
  Bytes bytes = QX_TRY(pyapi::arg_bytes(a[0], "data"));
  Opened opened = pyapi::allow_threads([&] { return open_bytes(std::move(bytes), true, false, 0); });
  return new_workbook(std::move(opened));
}

PyResult<Ref> open_path_body(PyObject*, const Args<1>& a) {
  std::string path = QX_TRY(pyapi::arg_path(a[0], "path"));
  auto bytes = pyapi::allow_threads([&] { return read_file(path); });
  // This test comes first because a file that is too long has errnum 0 and no text, and the later
  // branches would turn that into a meaningless OSError. The error raised is the package error for
  // an oversized package, not an OSError.
  if (!bytes && bytes.error().too_large)
    return Err{error_to_exception(EngineError{EngineError::Package{opc::package_size_exceeded()}})};
  if (!bytes && bytes.error().text) return Err{pyapi::os_error(bytes.error().errnum, bytes.error().text, path)};
  if (!bytes) return Err{pyapi::os_error(bytes.error().errnum, path)};
  Opened opened = pyapi::allow_threads(
      [&] { return open_bytes(share_bytes(std::move(*bytes)), true, false, 0); });
  return new_workbook(std::move(opened));
}

PyResult<Ref> open_recalculated_body(PyObject*, const Args<2>& a) {
  Bytes bytes = QX_TRY(pyapi::arg_bytes(a[0], "data"));
  std::optional<double> now = QX_TRY(pyapi::arg_opt_float(a[1], "now_serial"));
  Opened opened = pyapi::allow_threads([&] { return open_and_recalculate(std::move(bytes), false, 0, now); });
  return new_workbook(std::move(opened));
}

PyResult<Ref> open_collaborative_body(PyObject*, const Args<4>& a) {
  Bytes bytes = QX_TRY(pyapi::arg_bytes(a[0], "data"));
  std::optional<uint64_t> client_id = QX_TRY(pyapi::arg_opt_u64(a[1], "client_id"));
  bool recalc = false;
  // An omitted keyword leaves its slot null, which is why `recalc` has its default set beforehand.
  if (a[2]) recalc = QX_TRY(pyapi::arg_bool(a[2], "recalculate"));
  std::optional<double> now = QX_TRY(pyapi::arg_opt_float(a[3], "now_serial"));
  // An ID is drawn only when the caller gave none, so a random source that fails does not matter
  // to callers who bring their own. A supplied ID goes on unchanged; the 53-bit mask is applied
  // here only to drawn ones.
  if (!client_id) {
    auto drawn = random_client_id();
    if (!drawn)
      return Err{Error::runtime_error(std::string("could not generate a collaboration client ID: ") +
                                      std::strerror(drawn.error()))};
    client_id = *drawn;
  }
  const uint64_t id = *client_id;
  Opened opened = pyapi::allow_threads([&] {
    // Both paths open as collaborative; they differ in that `now` matters only when recalculating.
    return recalc ? open_and_recalculate(std::move(bytes), true, id, now) : open_bytes(std::move(bytes), true, true, id);
  });
  return new_workbook(std::move(opened));
}

// Recalculation

PyResult<Ref> recalculate_body(WorkbookValue& v, const Args<1>& a) {
  std::optional<double> now = QX_TRY(pyapi::arg_opt_float(a[0], "now_serial"));
  RecalcReport report = pyapi::allow_threads([&] { return workbook::recalculate(*v.state, now); });
  return new_calculation({report.changed.size(), report.cycles.size(), report.limited.size()});
}

// Saving

using Saved = Result<std::vector<std::string>, EngineError>;

PyResult<Ref> save_of(const WorkbookValue& v) {
  Saved saved = pyapi::allow_threads([&] { return workbook::save_package(*v.state); });
  if (!saved) return Err{error_to_exception(std::move(saved).error())};
  // Two passes: the sizes are added up, then one bytes object of that length is filled in place.
  // Blocks of 3 and 5 bytes make a total of 8, with the second written from offset 3. Writing into
  // it is allowed only because no other code has seen the object yet.
  size_t total = 0;
  for (const std::string& b : *saved) total += b.size();
  if (total > static_cast<size_t>(PY_SSIZE_T_MAX)) return Err{Error::overflow_error("the saved workbook is too large for a bytes object")};
  Ref bytes = QX_TRY(steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(total))));
  char* at = PyBytes_AsString(bytes.get());
  if (!at) return Err{Error::fetch()};
  for (const std::string& b : *saved) at = std::copy(b.begin(), b.end(), at);
  return bytes;
}

// Writes every block, retrying short writes; the error number of a failure.
Result<void, int> write_blocks(int fd, const std::vector<std::string>& blocks) {
  for (const std::string& b : blocks) {
    size_t done = 0;
    while (done < b.size()) {
      // A write may take only part: with 10 bytes to go and 4 taken, the next call starts at
      // offset 4 and asks for 6. An empty block makes no call.
      ssize_t n = ::write(fd, b.data() + done, b.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Err{errno};
      }
      done += static_cast<size_t>(n);
    }
  }
  return {};
}

// The file `path` names, symbolic links followed to what they point at (which need not exist
// yet), so that saving onto a link replaces its target and keeps the link. A path that cannot
// be examined is taken as it is, for the write to report what stands in its way.
Result<std::string, int> link_target(std::string path) {
  // Follows one link per turn. After 40 links, a path that is still a link gives ELOOP, which also
  // ends a loop of links.
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (hops == 40) return Err{ELOOP};
    // readlink neither ends its result with a zero nor says that it was cut, so the buffer is one
    // byte longer than expected and a completely full one counts as cut. The minimum of 255 covers
    // file systems that give a link's size as 0.
    std::string to(static_cast<size_t>(std::max<off_t>(st.st_size, 255)) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
    if (n < 0) return Err{errno};
    if (static_cast<size_t>(n) == to.size()) return Err{ENAMETOOLONG};  // grew since the lstat
    to.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    // A relative target counts from the link's own folder: for path "a/b/link" and target "../c"
    // the result is "a/b/../c". An absolute target, or a link without a folder part, replaces the
    // path entirely.
    path = to.starts_with('/') || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  }
}

// Gives the new file the mode of the file it replaces, and its owner and group as far as the
// process may set them (the group alone when the owner cannot be given away; otherwise they stay
// the process's own). Owner first: a change of owner may clear the set-id bits.
Result<void, int> take_attributes(int fd, const struct stat& old) {
  // An ID of -1 tells fchown to leave that one as it is, so the second call changes the group
  // alone. Failure of both is accepted.
  if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
  }
  // The mask keeps the permission, set-id and sticky bits and drops the file type that st_mode
  // also holds.
  if (::fchmod(fd, old.st_mode & 07777) != 0) return Err{errno};
  return {};
}

// Makes a rename in `dir` survive a crash; a file system that cannot sync a folder says EINVAL.
Result<void, int> sync_folder(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err{errno};
  // The error number is kept before close can overwrite it. An empty `dir` means the path had no
  // folder part, so the current folder is synced.
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (synced != 0 && synced != EINVAL) return Err{synced};
  return {};
}

// The archive into a new file beside the file `to` names, flushed to disk and renamed over it,
// so the target is either the old file or the whole new one; the new file is removed on any
// failure. A replaced file keeps its mode, owner and group.
Result<void, int> replace_file(const std::string& to, const std::vector<std::string>& blocks) {
  // From here on `path` is the real target, so the temporary file lands in the target's folder and
  // not the link's, and the rename stays within one folder.
  const std::string path = QX_TRY(link_target(to));
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat old{};
  // A failing stat, above all for a file that does not exist yet, means a new file is made. Only
  // folders and other non-regular files are refused; kNotRegular travels in place of an errno.
  const bool replacing = ::stat(path.c_str(), &old) == 0;
  if (replacing && S_ISDIR(old.st_mode)) return Err{EISDIR};
  if (replacing && !S_ISREG(old.st_mode)) return Err{kNotRegular};
  // The copied part of the name is cut (at a character) so the whole fits the folder's limit.
  const long name_max = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  constexpr size_t kAdded = 1 + 1 + 16 + 4;  // "." base "." hex ".tmp"
  // With the usual limit of 255, `room` is 255 - 22 = 233: a 250-byte ASCII name is cut to 233,
  // and with the added 22 bytes the temporary name is exactly 255. pathconf gives -1 when there is
  // no limit or it fails, and then 255 is assumed.
  const size_t limit = name_max > 0 ? static_cast<size_t>(name_max) : 255;
  const size_t room = limit > kAdded ? limit - kAdded : 0;
  size_t kept = 0;
  while (kept < base.size() && kept + text::char_bytes_at(base, kept) <= room) kept += text::char_bytes_at(base, kept);
  const std::string stem = base.substr(0, kept);
  std::string temp;
  int fd = -1;
  // A name that exists already is tried again with a new random part, nine attempts in all; any
  // other error ends the loop at once. O_EXCL makes the open fail on an existing file, so nobody
  // else's file is overwritten.
  for (int attempt = 0; fd < 0; ++attempt) {
    auto token = random_client_id();
    if (!token) return Err{token.error()};
    // Sixteen digits and the closing zero; the zero padding keeps the length at the 16 counted in
    // kAdded.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(*token));
    temp = dir + "." + stem + "." + hex + ".tmp";
    // Private until it has the replaced file's mode.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 8)) return Err{errno};
  }
  // For failures while `fd` is still open. `e` is a copy, so close and unlink cannot change the
  // reported error.
  auto fail = [&](int e) -> Result<void, int> {
    ::close(fd);
    ::unlink(temp.c_str());
    return Err{e};
  };
  if (replacing)
    if (auto taken = take_attributes(fd, old); !taken) return fail(taken.error());
  if (auto written = write_blocks(fd, blocks); !written) return fail(written.error());
  // The content must reach the disk before the rename; otherwise a crash could leave the target's
  // name on an incomplete file.
  if (::fsync(fd) != 0) return fail(errno);
  // After a failed close the descriptor must not be closed again, so from here the clean-up is
  // only the unlink and `fail` is no longer used.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return Err{e};
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return Err{e};
  }
  // The target already holds the new archive at this point. An error from here says that the
  // folder could not be opened or synced, not that the old file is still there.
  return sync_folder(dir);
}

PyResult<Ref> save_path_body(WorkbookValue& v, const Args<1>& a) {
  std::string path = QX_TRY(pyapi::arg_path(a[0], "path"));
  // Two kinds of failure leave the unlocked stretch by different ways: the engine's in `saved`, a
  // file error as a number in `failed`. Both become exceptions only when the lock is held again.
  // The archive is built completely before the target is touched.
  std::optional<int> failed;
  Saved saved = pyapi::allow_threads([&]() -> Saved {
    Saved s = workbook::save_package(*v.state);
    if (s)
      if (auto w = replace_file(path, *s); !w) failed = w.error();
    return s;
  });
  if (!saved) return Err{error_to_exception(std::move(saved).error())};
  if (failed && *failed == kNotRegular) return Err{pyapi::os_error(EINVAL, kNotRegularText, path)};
  if (failed) return Err{pyapi::os_error(*failed, path)};
  return none();
}

// Reads

const std::vector<Sheet>& sheets_of(const WorkbookValue& v) { return st(v).content.model().sheets; }

// Writes

PyResult<Ref> mutation(const WorkbookValue& v, Result<EditOutcome, EngineError> outcome) {
  // The common end of the typed edits. The active sheet and the sheet list are read after the
  // edit, so the result describes the workbook as it now is.
  if (!outcome) return Err{error_to_exception(std::move(outcome).error())};
  EditOutcome& o = *outcome;
  return new_mutation(mutation_value(o.applied, std::move(o.changed), std::move(o.cycles), std::move(o.limited),
                                     st(v).content.active_sheet(), sheets_of(v)));
}

// The sheet is resolved after the other arguments are converted, so a value of the wrong type is
// reported before an unknown sheet. The edit itself keeps the interpreter lock.
PyResult<Ref> set_body(WorkbookValue& v, const Args<4>& a) {
  std::string address = QX_TRY(pyapi::arg_str(a[1], "address"));
  std::string value = QX_TRY(pyapi::arg_str(a[2], "value"));
  std::optional<double> now = QX_TRY(pyapi::arg_opt_float(a[3], "now_serial"));
  SheetId sheet = QX_TRY(convert_sheet(sheets_of(v), a[0]));
  CellRef cell = QX_TRY(convert_cell(address));
  return mutation(v, workbook::set_cell(*v.state, sheet, cell, value, now));
}

PyResult<Ref> set_many_body(WorkbookValue& v, const Args<3>& a) {
  auto pairs = QX_TRY(pyapi::arg_str_pairs(a[1], "edits"));
  std::optional<double> now = QX_TRY(pyapi::arg_opt_float(a[2], "now_serial"));
  SheetId sheet = QX_TRY(convert_sheet(sheets_of(v), a[0]));
  // Every pair is converted before the engine is called, so one bad address fails the call with
  // nothing written.
  std::vector<CellEdit> converted = QX_TRY(convert_edit_pairs(pairs));
  std::vector<workbook::CellInput> edits;
  edits.reserve(converted.size());
  for (CellEdit& e : converted) edits.push_back({e.cell, std::move(e.value)});
  return mutation(v, workbook::set_many(*v.state, sheet, edits, now));
}

PyResult<Ref> set_number_format_body(WorkbookValue& v, const Args<4>& a) {
  std::string range_text = QX_TRY(pyapi::arg_str(a[1], "range"));
  std::string format = QX_TRY(pyapi::arg_str(a[2], "format"));
  std::optional<double> now = QX_TRY(pyapi::arg_opt_float(a[3], "now_serial"));
  SheetId sheet = QX_TRY(convert_sheet(sheets_of(v), a[0]));
  CellRange range = QX_TRY(convert_range(range_text));
  return mutation(v, workbook::set_number_format(*v.state, sheet, range, format, now));
}

// One of the words of a keyword option, compared after lower-casing ASCII letters.
template <class E, size_t N>
PyResult<std::optional<E>> style_word(const std::optional<std::string>& given, const std::string_view (&words)[N],
                                      std::string_view refusal) {
  if (!given) return std::optional<E>();
  const std::string lower = text::ascii_lowered(*given);
  // The position of the word is the value of the enumerator: "Center" is lowered to "center",
  // found at index 1 and cast to the E of value 1. The tables below must therefore keep the order
  // of their enums.
  for (size_t i = 0; i < N; ++i)
    if (lower == words[i]) return std::optional<E>(static_cast<E>(i));
  return Err{Error::value_error(std::string(refusal) + quote_input(lower))};
}

constexpr std::string_view kHorizontalWords[] = {"left", "center", "right"};
constexpr std::string_view kVerticalWords[] = {"top", "middle", "bottom"};
constexpr std::string_view kWrappingWords[] = {"overflow", "wrap", "clip"};

// Each index of `a` follows kStyleOptions after the two positional names. Omitted options stay
// empty in the patch. The three words are converted to enums only after the sheet and range, so a
// wrong sheet is reported before a wrong alignment.
PyResult<Ref> set_style_body(WorkbookValue& v, const Args<13>& a) {
  std::string range_text = QX_TRY(pyapi::arg_str(a[1], "range"));
  StylePatch patch;
  patch.bold = QX_TRY(pyapi::arg_opt_bool(a[2], "bold"));
  patch.italic = QX_TRY(pyapi::arg_opt_bool(a[3], "italic"));
  patch.strikethrough = QX_TRY(pyapi::arg_opt_bool(a[4], "strikethrough"));
  patch.font_family = QX_TRY(pyapi::arg_opt_str(a[5], "font_family"));
  patch.font_size = QX_TRY(pyapi::arg_opt_float(a[6], "font_size"));
  patch.text_color = QX_TRY(pyapi::arg_opt_str(a[7], "text_color"));
  patch.fill_color = QX_TRY(pyapi::arg_opt_str(a[8], "fill_color"));
  auto horizontal = QX_TRY(pyapi::arg_opt_str(a[9], "horizontal_alignment"));
  auto vertical = QX_TRY(pyapi::arg_opt_str(a[10], "vertical_alignment"));
  auto wrapping = QX_TRY(pyapi::arg_opt_str(a[11], "text_wrapping"));
  std::optional<double> now = QX_TRY(pyapi::arg_opt_float(a[12], "now_serial"));
  SheetId sheet = QX_TRY(convert_sheet(sheets_of(v), a[0]));
  CellRange range = QX_TRY(convert_range(range_text));
  patch.horizontal_alignment = QX_TRY(style_word<PatchHorizontal>(
      horizontal, kHorizontalWords, "horizontal_alignment must be left, center, or right, not "));
  patch.vertical_alignment = QX_TRY(
      style_word<PatchVertical>(vertical, kVerticalWords, "vertical_alignment must be top, middle, or bottom, not "));
  patch.text_wrapping = QX_TRY(
      style_word<TextWrapping>(wrapping, kWrappingWords, "text_wrapping must be overflow, wrap, or clip, not "));
  auto outcome = workbook::set_style(*v.state, sheet, range, std::move(patch), now);
  // An Operation error is raised as a ValueError with the engine's text; every other one goes
  // through mutation and error_to_exception.
  if (!outcome)
    if (std::holds_alternative<EngineError::Operation>(outcome.error().v))
      return Err{Error::value_error(engine_error::display(outcome.error()))};
  return mutation(v, std::move(outcome));
}

template <bool Redo>
PyResult<Ref> step_body(WorkbookValue& v, const Args<1>& a) {
  std::optional<double> now = QX_TRY(pyapi::arg_opt_float(a[0], "now_serial"));
  WorkbookState& s = *v.state;
  // Collaborative workbooks take one engine call for both directions, with Redo passed as an
  // argument; local ones have a call for each.
  if (workbook::is_collaborative(s)) return mutation(v, workbook::undo_redo_collaborative(s, now, Redo));
  return mutation(v, Redo ? workbook::redo_local(s, now) : workbook::undo_local(s, now));
}

// JSON requests

PyResult<Ref> answer(Result<std::string, EngineError> text) {
  if (!text) return Err{error_to_exception(std::move(text).error())};
  return pyapi::str_object(*text);
}

PyResult<Ref> read_cells_body(WorkbookValue& v, const Args<1>& a) {
  std::string request = QX_TRY(pyapi::arg_str(a[0], "request"));
  // Runs with the interpreter lock held, as does find_text; validate_edits and apply_edits release
  // it.
  return answer(requests::read_cells(*v.state, request));
}

PyResult<Ref> find_text_body(WorkbookValue& v, const Args<1>& a) {
  std::string request = QX_TRY(pyapi::arg_str(a[0], "request"));
  return answer(requests::find_text(*v.state, request));
}

PyResult<Ref> validate_edits_body(WorkbookValue& v, const Args<1>& a) {
  std::string request = QX_TRY(pyapi::arg_str(a[0], "request"));
  return answer(pyapi::allow_threads([&] { return requests::validate_edits(*v.state, request); }));
}

PyResult<Ref> apply_edits_body(WorkbookValue& v, const Args<1>& a) {
  std::string request = QX_TRY(pyapi::arg_str(a[0], "request"));
  return answer(pyapi::allow_threads([&] { return requests::apply_edits(*v.state, request); }));
}

// Proposals

ProposalValue proposal_value(const StagedProposal& p) {
  // Built from a const reference, so nothing is moved out and the staged proposal stays usable
  // after Python has its own object.
  ProposalValue out{p.id, p.agent_id, {}, p.note};
  for (const StagedEdit& e : p.edits) out.edits.push_back({e.address, e.input, e.before, e.after, e.sheet});
  return out;
}

PyResult<Ref> propose_body(WorkbookValue& v, const Args<4>& a) {
  std::string agent_id = QX_TRY(pyapi::arg_str(a[0], "agent_id"));
  auto triples = QX_TRY(pyapi::arg_object_str_str(a[1], "edits"));
  std::optional<std::string> note = QX_TRY(pyapi::arg_opt_str(a[2], "note"));
  std::optional<double> now = QX_TRY(pyapi::arg_opt_float(a[3], "now_serial"));
  // Each triple names its own sheet, and all are resolved before staging, so a bad one leaves no
  // partial proposal.
  std::vector<SheetCellEdit> converted = QX_TRY(convert_edit_triples(sheets_of(v), triples));
  std::vector<workbook::ProposedInput> edits;
  edits.reserve(converted.size());
  for (SheetCellEdit& e : converted) edits.push_back({e.sheet, e.cell, std::move(e.value)});
  auto staged = workbook::stage_proposal(*v.state, std::move(agent_id), edits, std::move(note), now);
  if (!staged) return Err{error_to_exception(std::move(staged).error())};
  return new_proposal(proposal_value(*staged));
}

PyResult<Ref> proposals_of(const WorkbookValue& v) {
  const auto& staged = st(v).proposals.staged();
  Ref list = QX_TRY(steal(PyList_New(static_cast<Py_ssize_t>(staged.size()))));
  for (size_t i = 0; i < staged.size(); ++i) {
    Ref p = QX_TRY(new_proposal(proposal_value(staged[i])));
    // PyList_SetItem takes over the reference, hence release(). If a later item fails, the list is
    // freed with its remaining slots null, which Python allows.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), p.release());
  }
  return list;
}

PyResult<Ref> accept_proposal_body(WorkbookValue& v, const Args<3>& a) {
  std::string id = QX_TRY(pyapi::arg_str(a[0], "proposal_id"));
  bool force = false;
  if (a[1]) force = QX_TRY(pyapi::arg_bool(a[1], "force"));
  std::optional<double> now = QX_TRY(pyapi::arg_opt_float(a[2], "now_serial"));
  auto outcome = workbook::accept_staged_proposal(*v.state, id, force, now);
  // A stale proposal gets its own exception, which carries the stale cells and the sheet IDs. The
  // IDs come from the view cache; if that cannot be built, the exception is still raised with an
  // empty list. `e` refers into `outcome`, which must outlive its use.
  if (!outcome && outcome.error().kind() == EngineErrorKind::StaleProposal) {
    const EngineError& e = outcome.error();
    auto view = workbook::ensure_view_cache(*v.state);
    return Err{raise_stale_proposal(engine_error::display(e), std::get<EngineError::StaleProposal>(e.v).cells,
                                    view ? std::move(view->sheet_ids) : std::vector<std::string>{})};
  }
  return mutation(v, std::move(outcome));
}

PyResult<Ref> reject_proposal_body(WorkbookValue& v, const Args<1>& a) {
  std::string id = QX_TRY(pyapi::arg_str(a[0], "proposal_id"));
  // An ID that is not staged raises nothing here; the bool from remove is the answer.
  return bool_ref(v.state->proposals.remove(id));
}

// Gives a pointer into the model, null where the sheet has no cell. It is good only while the
// model is unchanged, so value_body and formula_body use it at once and do not keep it.
PyResult<const Cell*> cell_at(const WorkbookValue& v, const Args<2>& a) {
  std::string address = QX_TRY(pyapi::arg_str(a[1], "address"));
  SheetId sheet = QX_TRY(convert_sheet(sheets_of(v), a[0]));
  CellRef ref = QX_TRY(convert_cell(address));
  auto s = workbook::sheet_at(st(v).content.model(), sheet);
  if (!s) return Err{error_to_exception(std::move(s).error())};
  return (*s)->cell(ref.row, ref.col);
}

PyResult<Ref> value_body(WorkbookValue& v, const Args<2>& a) {
  const Cell* c = QX_TRY(cell_at(v, a));
  if (!c) return none();
  const CellValue& x = c->value;
  // A missing cell and an empty one both give None. Numbers always come back as float, so 3 reads
  // as 3.0, and an error is an object of its own and not an exception.
  switch (x.kind()) {
    case CellValue::Kind::Empty: return none();
    case CellValue::Kind::Number: return steal(PyFloat_FromDouble(x.as_number()));
    case CellValue::Kind::Text: return pyapi::str_object(x.as_text());
    case CellValue::Kind::Bool: return bool_ref(x.as_bool());
    case CellValue::Kind::Error: return new_cell_error(std::string(error_text(x.as_error())));
  }
  return none();
}

PyResult<Ref> formula_body(WorkbookValue& v, const Args<2>& a) {
  const Cell* c = QX_TRY(cell_at(v, a));
  if (!c || !c->formula) return none();
  return pyapi::str_object(*c->formula);
}

PyResult<Ref> sheet_index_body(WorkbookValue& v, const Args<1>& a) {
  SheetId sheet = QX_TRY(convert_sheet(sheets_of(v), a[0]));
  return int_ref(sheet);
}

PyResult<Ref> set_active_sheet_body(WorkbookValue& v, const Args<1>& a) {
  SheetId sheet = QX_TRY(convert_sheet(sheets_of(v), a[0]));
  auto done = workbook::set_active_sheet(*v.state, sheet);
  if (!done) return Err{error_to_exception(std::move(done).error())};
  return none();
}

PyResult<Ref> merged_ranges_body(WorkbookValue& v, const Args<2>& a) {
  std::string text = QX_TRY(pyapi::arg_str(a[1], "range"));
  SheetId sheet = QX_TRY(convert_sheet(sheets_of(v), a[0]));
  CellRange range = QX_TRY(convert_range(text));
  auto found = workbook::merged_ranges_in(st(v), sheet, range);
  if (!found) return Err{error_to_exception(std::move(found).error())};
  // Each range becomes its A1 text; with none found the list is empty and not None.
  Ref list = QX_TRY(steal(PyList_New(static_cast<Py_ssize_t>(found->size()))));
  for (size_t i = 0; i < found->size(); ++i) {
    Ref s = QX_TRY(pyapi::str_object((*found)[i].to_a1()));
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return list;
}

// Rendering

PyResult<Ref> render_png_body(WorkbookValue& v, const Args<5>& a) {
  const double scale = a[1] ? QX_TRY(pyapi::arg_float(a[1], "scale")) : 1.0;
  std::optional<std::string> range_text = QX_TRY(pyapi::arg_opt_str(a[2], "range"));
  std::optional<uint32_t> max_width = QX_TRY(convert_optional_uint32(a[3], "max_width"));
  std::optional<uint32_t> max_height = QX_TRY(convert_optional_uint32(a[4], "max_height"));
  SheetId sheet = QX_TRY(convert_sheet(sheets_of(v), a[0]));
  std::optional<CellRange> range;
  if (range_text) range = QX_TRY(convert_range(*range_text));
  auto rendered = pyapi::allow_threads(
      [&] { return workbook::render_png(st(v), sheet, scale, range, max_width, max_height); });
  if (!rendered) return Err{error_to_exception(std::move(rendered).error())};
  return new_png({std::move(rendered->bytes), rendered->width, rendered->height, std::move(rendered->placeholders)});
}

// Methods and getters without parameters borrow shared.
template <auto Body>
PyResult<Ref> shared_noargs(PyObject* self) {
  WorkbookValue& v = wb(self);
  // `held` must keep its name and live until Body returns: the borrow ends with it, and a
  // temporary would give it up before the state is read.
  auto held = QX_TRY(v.borrow.shared());
  return Body(static_cast<const WorkbookValue&>(v));
}

PyResult<Ref> last_calculation_of(const WorkbookValue& v) {
  const LastCalculation& last = st(v).calc.last_calculation();
  return new_calculation({last.changed.size(), last.cycles.size(), last.limited.size()});
}

PyResult<Ref> version_of(const WorkbookValue& v) { return pyapi::str_object(workbook::version_text(st(v))); }

PyResult<Ref> history_of(const WorkbookValue& v) {
  // Depths of 2 and 0 give a value with undo 2, redo 0, can-undo true and can-redo false, matching
  // can_undo and can_redo below.
  auto d = workbook::history_depths(st(v));
  return new_history({d.undo, d.redo, d.undo != 0, d.redo != 0});
}

PyResult<Ref> sheet_count_of(const WorkbookValue& v) { return int_ref(sheets_of(v).size()); }

PyResult<Ref> sheet_names_of(const WorkbookValue& v) {
  const auto& sheets = sheets_of(v);
  Ref list = QX_TRY(steal(PyList_New(static_cast<Py_ssize_t>(sheets.size()))));
  for (size_t i = 0; i < sheets.size(); ++i) {
    Ref s = QX_TRY(pyapi::str_object(sheets[i].name));
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return list;
}

PyResult<Ref> active_sheet_of(const WorkbookValue& v) { return int_ref(st(v).content.active_sheet()); }
PyResult<Ref> can_undo_of(const WorkbookValue& v) { return bool_ref(workbook::history_depths(st(v)).undo != 0); }
PyResult<Ref> can_redo_of(const WorkbookValue& v) { return bool_ref(workbook::history_depths(st(v)).redo != 0); }
PyResult<Ref> client_id_of(const WorkbookValue& v) { return int_ref(workbook::client_id(st(v))); }
PyResult<Ref> is_collaborative_of(const WorkbookValue& v) { return bool_ref(workbook::is_collaborative(st(v))); }

PyResult<Ref> repr_of(const WorkbookValue& v) {
  return pyapi::str_object("Workbook(sheets=" + std::to_string(sheets_of(v).size()) + ")");
}

// Takes the borrow itself, because shared_noargs returns a Ref while the length slot needs a plain
// number.
PyResult<Py_ssize_t> len_body(PyObject* self) {
  WorkbookValue& v = wb(self);
  auto held = QX_TRY(v.borrow.shared());
  return static_cast<Py_ssize_t>(sheets_of(v).size());
}

// Borrow kind, signature and body are template arguments, so each use is a separate plain function
// that fits a C method table without extra data.
template <Borrow B, const Signature& Sig, auto Body>
constexpr pyapi::FastMethod method = pyapi::method_entry<WorkbookValue, B, Sig, Body>;

template <auto Body>
constexpr getter prop = &pyapi::entry_getter<shared_noargs<Body>>;

template <auto Body>
constexpr PyCFunction noargs = &pyapi::entry_noargs<shared_noargs<Body>>;

}  // namespace

void add_workbook_members(pyapi::ClassBuilder& b) {
  // The openers need no workbook, so they have Borrow::None and the closing `true`. Methods that
  // change the state are registered with Borrow::Exclusive, readers with Borrow::Shared, and a new
  // method must choose accordingly. The text before "--" is what Python shows as the signature, so
  // it has to be kept in step with the Signature constants by hand.
  b.method("open", method<Borrow::None, kOpenSig, open_body>,
           "open(data)\n--\n\nKeeps the values already cached in the file.", true)
      .method("open_path", method<Borrow::None, kOpenPathSig, open_path_body>, "open_path(path)\n--\n\n", true)
      .method("open_recalculated", method<Borrow::None, kOpenRecalcSig, open_recalculated_body>,
              "open_recalculated(data, *, now_serial=None)\n--\n\n", true)
      .method_noargs("save", noargs<save_of>, "save($self)\n--\n\n")
      .method("save_path", method<Borrow::Shared, kSavePathSig, save_path_body>, "save_path($self, path)\n--\n\n")
      .method("recalculate", method<Borrow::Exclusive, kRecalcSig, recalculate_body>,
              "recalculate($self, *, now_serial=None)\n--\n\n")
      .property("sheet_count", prop<sheet_count_of>)
      .method("sheet_index", method<Borrow::Shared, kSheetIndexSig, sheet_index_body>,
              "sheet_index($self, sheet)\n--\n\n")
      .property("sheet_names", prop<sheet_names_of>)
      .method("value", method<Borrow::Shared, kValueSig, value_body>, "value($self, sheet, address)\n--\n\n")
      .method("formula", method<Borrow::Shared, kFormulaSig, formula_body>,
              "formula($self, sheet, address)\n--\n\nSource formula without the leading `=`.")
      .method("open_collaborative", method<Borrow::None, kOpenCollabSig, open_collaborative_body>,
              "open_collaborative(data, *, client_id=None, recalculate=False, now_serial=None)\n--\n\n"
              "Open a replica with a generated ID unless `client_id` is supplied.",
              true)
      .property("client_id", prop<client_id_of>)
      .property("is_collaborative", prop<is_collaborative_of>)
      .property("can_undo", prop<can_undo_of>)
      .property("can_redo", prop<can_redo_of>)
      .method_noargs("history", noargs<history_of>, "history($self)\n--\n\n")
      .method_noargs("version", noargs<version_of>, "version($self)\n--\n\n")
      .property("active_sheet", prop<active_sheet_of>)
      .method("set_active_sheet", method<Borrow::Exclusive, kSetActiveSig, set_active_sheet_body>,
              "set_active_sheet($self, sheet)\n--\n\nSelect a sheet and persist it as the workbook's active tab.")
      .method("merged_ranges", method<Borrow::Shared, kMergedSig, merged_ranges_body>,
              "merged_ranges($self, sheet, range)\n--\n\n")
      .method_noargs("last_calculation", noargs<last_calculation_of>, "last_calculation($self)\n--\n\n")
      .method("set", method<Borrow::Exclusive, kSetSig, set_body>,
              "set($self, sheet, address, value, *, now_serial=None)\n--\n\n"
              "Takes what a user would type; returns whether anything changed.")
      .method("set_many", method<Borrow::Exclusive, kSetManySig, set_many_body>,
              "set_many($self, sheet, edits, *, now_serial=None)\n--\n\nWrite many cells as one undo step.")
      .method("render_png", method<Borrow::Shared, kRenderSig, render_png_body>,
              "render_png($self, sheet, *, scale=1.0, range=None, max_width=None, max_height=None)\n--\n\n")
      .method("set_number_format", method<Borrow::Exclusive, kSetNumberFormatSig, set_number_format_body>,
              "set_number_format($self, sheet, range, format, *, now_serial=None)\n--\n\n"
              "Set a number format over a range. `format` is one of automatic, text,\n"
              "number, percent, scientific, currency, date, time, or a custom pattern.")
      .method("set_style", method<Borrow::Exclusive, kSetStyleSig, set_style_body>,
              "set_style($self, sheet, range, *, bold=None, italic=None, strikethrough=None, font_family=None, "
              "font_size=None, text_color=None, fill_color=None, horizontal_alignment=None, "
              "vertical_alignment=None, text_wrapping=None, now_serial=None)\n--\n\n"
              "Patch styling over a range. Every argument is optional; omitted ones are\nleft as they are.")
      .method("undo", method<Borrow::Exclusive, kUndoSig, step_body<false>>, "undo($self, *, now_serial=None)\n--\n\n")
      .method("redo", method<Borrow::Exclusive, kRedoSig, step_body<true>>, "redo($self, *, now_serial=None)\n--\n\n")
      .method("propose", method<Borrow::Exclusive, kProposeSig, propose_body>,
              "propose($self, agent_id, edits, *, note=None, now_serial=None)\n--\n\n"
              "Stage edits for a human to accept or reject instead of applying them.")
      .method_noargs("proposals", noargs<proposals_of>, "proposals($self)\n--\n\n")
      .method("accept_proposal", method<Borrow::Exclusive, kAcceptSig, accept_proposal_body>,
              "accept_proposal($self, proposal_id, *, force=False, now_serial=None)\n--\n\n")
      .method("reject_proposal", method<Borrow::Exclusive, kRejectSig, reject_proposal_body>,
              "reject_proposal($self, proposal_id)\n--\n\n")
      .method("read_cells_json", method<Borrow::Shared, kReadCellsSig, read_cells_body>,
              "read_cells_json($self, request)\n--\n\n")
      .method("find_text_json", method<Borrow::Shared, kFindTextSig, find_text_body>,
              "find_text_json($self, request)\n--\n\n")
      .method("validate_edits_json", method<Borrow::Shared, kValidateSig, validate_edits_body>,
              "validate_edits_json($self, request)\n--\n\n")
      .method("apply_edits_json", method<Borrow::Exclusive, kApplySig, apply_edits_body>,
              "apply_edits_json($self, request)\n--\n\n")
      .slot(Py_mp_length, reinterpret_cast<void*>(&pyapi::entry_len<len_body>))
      .slot(Py_tp_repr, reinterpret_cast<void*>(&pyapi::entry_unary<shared_noargs<repr_of>>));
}

}  // namespace qx::module
