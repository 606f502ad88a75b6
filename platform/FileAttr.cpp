#include "platform/FileAttr.h"

#include <sys/stat.h>

namespace platform {

namespace {

// The last name of a path, trailing "/" ignored; "." and ".." are references, not names.
bool isHiddenName(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = path.substr(begin, end - begin);
    return name.size() > 1 && name[0] == '.' && name != "..";
}

} // namespace

int FileGetAttr(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return -1;
    int attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    if ((st.st_mode & S_IWUSR) == 0)
        attr |= faReadOnly;
    if (isHiddenName(path))
        attr |= faHidden;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
        attr |= faSymLink;
    return attr;
}

bool FileSetAttr(const std::string& path, int attr) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = (attr & faReadOnly) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
    // No chmod when nothing changes: it would fail on a file of another owner for nothing.
    if (wanted == mode)
        return true;
    return ::chmod(path.c_str(), wanted) == 0;
}

} // namespace platform
