// The names a dry run's probe has removed and the new files it has made,
// as the real effects would leave them: the same bookkeeping on every
// host, each with its own string for a name.
#pragma once

#include <algorithm>
#include <vector>

namespace velta::host {

template <class Name>
struct ProbeNames {
  std::vector<Name> Removed;  // the names the probe has removed
  std::vector<Name> Made;     // the new files it has made
};

// Whether `names` holds `name`.
template <class Name>
bool Holds(const std::vector<Name>& names, const Name& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether the removal of `name` is answered by the probe's names alone:
// a new file of the probe's goes, and a name it removed is gone already.
template <class Name>
bool RemovedByProbe(ProbeNames<Name>& names, const Name& name) {
  if (Holds(names.Made, name)) {
    std::erase(names.Made, name);
    return true;
  }
  return Holds(names.Removed, name);
}

}  // namespace velta::host
