/*
 * Answers the check's probes from a FakeOs without changing it. A new file is judged by what
 * already exists and by refusals set through refuse_create. An existing file is judged by a real
 * open on the fake. A program is judged by its content.
 */
#include "fake_probe.h"

namespace setctl::testing {

namespace {

// Cuts at the last backslash, so "C:\ZEMB\FLAG1.TXT" gives "C:\ZEMB"; a name without one gives the
// empty string.
std::string directory_of(const std::string& name) {
  const auto slash = name.find_last_of('\\');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

}  // namespace

Cause FakeProbe::probe_open(const std::string& name, Access access, Creation creation) {
  if (creation == Creation::kCreateNew) {
    // A name that exists but has no content is a directory, which refuses creation instead of
    // reporting kExists.
    if (os_.exists(name)) return os_.file(name) ? Cause::kExists : Cause::kAccessDenied;
    if (!os_.exists(directory_of(name))) return Cause::kPathNotFound;
    const auto refused = refused_creates_.find(name);
    return refused == refused_creates_.end() ? Cause::kNone : refused->second;
  }
  const OpenResult opened = os_.open(name, access, Creation::kOpenExisting);
  if (!opened.ok()) return opened.cause;
  // Closed at once so the probe leaves no handle open in the fake.
  os_.close(opened.handle);
  return Cause::kNone;
}

Cause FakeProbe::probe_program(const std::string& name) {
  if (!os_.exists(name)) return Cause::kNotFound;
  const auto content = os_.file(name);
  if (!content) return Cause::kAccessDenied;  // a directory
  // FakeOs::add_program marks a program by this content; add_unstartable by another.
  return *content == "program" ? Cause::kNone : Cause::kNotProgram;
}

std::optional<std::string> FakeProbe::native_name(const std::string& name) {
  if (!installation_) return std::nullopt;
  // With "/srv/ZEMB/" mapped, "C:\ZEMB\KESTU.exe" gives "/srv/ZEMB/KESTU.exe"; with no backslash,
  // npos + 1 wraps to 0 and the whole name is appended.
  return *installation_ + name.substr(name.find_last_of('\\') + 1);
}

}  // namespace setctl::testing
