// The icon and version resources of a packaged executable, set with the
// system's resource update functions before the package is appended.
#pragma once

#include <string>
#include <vector>

namespace kx4pack {

struct Stamp {
    std::string icon;          // path of a .ico file: replaces icon group 1
    std::string fileVersion;   // "1.2.3.4" (checked by parseVersion)
    std::string productVersion;
    std::string company, productName, description;
    bool any() const {
        return !icon.empty() || hasVersion();
    }
    bool hasVersion() const {
        return !fileVersion.empty() || !productVersion.empty() || !company.empty() || !productName.empty() ||
               !description.empty();
    }
};

// "1", "1.2", "1.2.3" or "1.2.3.4", each part 0 to 65535: the four parts
// (missing ones 0); false for anything else.
bool parseVersion(const std::string &text, unsigned parts[4]);

// The version resource's bytes (VS_VERSIONINFO), language neutral.
std::string versionResource(const Stamp &stamp);

// Sets the resources of the executable file at path (no package may follow
// it: the update rewrites the file). Throws PackageError.
void applyStamp(const std::string &path, const Stamp &stamp);

}  // namespace kx4pack
