#include "platform/ui/ShellInfo.h"

#include "platform/FileSys.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/Text.h"
#include "platform/Utf8.h"

#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QMimeType>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <sys/stat.h>

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace platform::ui {

namespace {

constexpr std::size_t kTypeNameBytes = 79;

// The glob patterns of the database, sorted by what a name has to look like to match them.
// A name that matches none of the "complex" ones is matched by its last extension alone, so
// the type found for one such name holds for every name with that extension.
// What a name in lower-case ASCII must hold to match a wildcard pattern: its literal runs,
// in order, the first at the start and the last at the end when the pattern has no wildcard
// there, and its last character in the class that ends it. Only a necessary condition: the
// expression decides.
struct PatternBound {
    bool always = false; // nothing learnt: every name may match
    std::vector<std::string> runs;
    bool anchoredStart = false;
    bool anchoredEnd = false;
    std::string lastClass; // the characters the last one may be; "" when any

    static PatternBound Of(const std::string& pattern);
    bool MayMatch(const std::string& lower) const;
};

struct GlobIndex {
    // Lower-case extension of a "*.ext" pattern -> number of types that claim it.
    QHash<QString, int> simpleTypes;
    // Whole names ("makefile") and plain suffixes ("*.tar.gz", "*~"), lower case.
    QSet<QString> literals;
    QStringList suffixes;
    // The patterns with wildcards elsewhere ("*.[1-9]", "readme*"), as one expression.
    QRegularExpression others;

    // The same in UTF-8 bytes, for names of ASCII characters only, whose lower case is
    // ASCII's: a walk of many files asks for every one of them, and most are plain.
    std::unordered_set<std::string> literalBytes;
    // Suffixes by their last byte.
    std::vector<std::string> suffixBytes[256];
    // What a name must hold to match one of the other patterns.
    std::vector<PatternBound> otherBounds;
};

// What every name with one extension gets when no longer pattern claims it.
struct ExtensionType {
    bool byName = false; // false: the content decides
    QString mimeName;
    std::string typeName;
};

struct TypeCache {
    QMimeDatabase db;
    GlobIndex globs;
    bool globsLoaded = false;
    // Extension bytes, case kept -> the type its names get.
    std::unordered_map<std::string, ExtensionType> byExtension;
    // MIME name -> type name, cut.
    QHash<QString, std::string> typeNames;
};

TypeCache& typeCache() {
    static TypeCache cache;
    return cache;
}

bool isWildcard(QChar c) {
    return c == u'*' || c == u'?' || c == u'[';
}

bool hasWildcard(QStringView s) {
    for (const QChar c : s)
        if (isWildcard(c))
            return true;
    return false;
}

// (type, pattern) pairs of the database: read from its glob files, which is quick; from the
// types themselves (each one's description parsed) only when there are none.
std::vector<std::pair<QString, QString>> allGlobs(const QMimeDatabase& db) {
    std::vector<std::pair<QString, QString>> globs;
    const QStringList files = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                        QStringLiteral("mime/globs2"));
    for (const QString& file : files) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        // weight:type:pattern[:flags]
        while (!in.atEnd()) {
            const QString line = QString::fromUtf8(in.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(u'#'))
                continue;
            const QStringList fields = line.split(u':');
            if (fields.size() >= 3)
                globs.emplace_back(fields[1], fields[2]);
        }
    }
    if (globs.empty())
        for (const QMimeType& type : db.allMimeTypes())
            for (const QString& pattern : type.globPatterns())
                globs.emplace_back(type.name(), pattern);
    return globs;
}

void loadGlobs(TypeCache& cache) {
    GlobIndex& index = cache.globs;
    QHash<QString, QSet<QString>> typesOfExtension;
    QStringList others;
    QStringList otherPatterns;
    for (const auto& [type, raw] : allGlobs(cache.db)) {
        const QString pattern = raw.toLower();
        const QStringView rest = QStringView(pattern).mid(2);
        if (pattern.startsWith(u"*.") && !rest.isEmpty() && !hasWildcard(rest) &&
            !rest.contains(u'.'))
            typesOfExtension[rest.toString()].insert(type);
        else if (!hasWildcard(pattern))
            index.literals.insert(pattern);
        else if (pattern.startsWith(u'*') && !hasWildcard(QStringView(pattern).mid(1)))
            index.suffixes.append(pattern.mid(1));
        else {
            others.append(QRegularExpression::wildcardToRegularExpression(pattern));
            otherPatterns.append(pattern);
        }
    }
    for (auto it = typesOfExtension.cbegin(); it != typesOfExtension.cend(); ++it)
        index.simpleTypes.insert(it.key(), static_cast<int>(it.value().size()));
    index.suffixes.removeDuplicates();
    for (const QString& literal : std::as_const(index.literals))
        index.literalBytes.insert(literal.toStdString());
    for (const QString& suffix : std::as_const(index.suffixes)) {
        std::string bytes = suffix.toStdString();
        if (!bytes.empty())
            index.suffixBytes[static_cast<unsigned char>(bytes.back())].push_back(std::move(bytes));
    }
    for (const QString& pattern : std::as_const(otherPatterns))
        index.otherBounds.push_back(PatternBound::Of(pattern.toStdString()));
    index.others = QRegularExpression(others.isEmpty() ? QStringLiteral("(?!)") : others.join(u'|'),
                                      QRegularExpression::CaseInsensitiveOption);
    index.others.optimize();
    cache.globsLoaded = true;
}

bool matchesComplexPattern(const GlobIndex& index, const QString& name) {
    const QString lower = name.toLower();
    if (index.literals.contains(lower))
        return true;
    for (const QString& suffix : index.suffixes)
        if (lower.endsWith(suffix))
            return true;
    return index.others.match(lower).hasMatch();
}

// The type that the name alone gives every file with this extension, or "" when the
// content has to decide (no pattern, or several types claim the extension).
QString typeByExtension(TypeCache& cache, const QString& name, const QString& ext) {
    if (cache.globs.simpleTypes.value(ext.toLower()) != 1)
        return {};
    const QList<QMimeType> byName = cache.db.mimeTypesForFileName(name);
    return byName.size() == 1 ? byName.front().name() : QString();
}

std::string nameOfType(const QMimeType& type);

// Whether a name of ASCII characters, in lower case, may match a pattern longer than its
// extension: the same answer as matchesComplexPattern, from bytes.
bool mayMatchComplexPattern(const GlobIndex& index, const std::string& lower) {
    if (index.literalBytes.count(lower) > 0)
        return true;
    for (const std::string& suffix : index.suffixBytes[static_cast<unsigned char>(lower.back())])
        if (lower.ends_with(suffix))
            return true;
    for (const PatternBound& bound : index.otherBounds)
        if (bound.MayMatch(lower))
            return true;
    return false;
}

PatternBound PatternBound::Of(const std::string& p) {
    PatternBound bound;
    // Escapes, and characters outside ASCII (which a caseless match may fold onto ASCII
    // letters), are left to the expression.
    for (const char c : p)
        if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) {
            bound.always = true;
            return bound;
        }
    std::string run;
    bool lastLiteral = false;
    auto flush = [&] {
        if (!run.empty())
            bound.runs.push_back(std::move(run));
        run.clear();
    };
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        if (c == '*' || c == '?') {
            flush();
            lastLiteral = false;
            ++i;
        } else if (c == '[') {
            flush();
            lastLiteral = false;
            std::size_t k = i + 1;
            const bool negated = k < p.size() && (p[k] == '!' || p[k] == '^');
            if (negated)
                ++k;
            if (k < p.size() && p[k] == ']')
                ++k;
            const std::size_t close = p.find(']', k);
            if (close == std::string::npos) {
                bound.always = true;
                return bound;
            }
            bound.lastClass.clear();
            if (close + 1 == p.size() && !negated) {
                const std::string members = p.substr(i + 1, close - i - 1);
                for (std::size_t m = 0; m < members.size(); ++m) {
                    if (m + 2 < members.size() && members[m + 1] == '-') {
                        for (int x = static_cast<unsigned char>(members[m]);
                             x <= static_cast<unsigned char>(members[m + 2]); ++x)
                            bound.lastClass += static_cast<char>(x);
                        m += 2;
                    } else {
                        bound.lastClass += members[m];
                    }
                }
            }
            i = close + 1;
        } else {
            if (i == 0)
                bound.anchoredStart = true;
            run += c;
            lastLiteral = true;
            ++i;
        }
    }
    flush();
    bound.anchoredEnd = lastLiteral;
    return bound;
}

bool PatternBound::MayMatch(const std::string& lower) const {
    if (always)
        return true;
    if (!lastClass.empty()) {
        const char last = lower.back();
        const char upper = last >= 'a' && last <= 'z' ? static_cast<char>(last - 'a' + 'A') : last;
        if (lastClass.find(last) == std::string::npos && lastClass.find(upper) == std::string::npos)
            return false;
    }
    std::size_t from = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::string& run = runs[r];
        if (r + 1 == runs.size() && anchoredEnd) {
            if (lower.size() < from + run.size() || !lower.ends_with(run))
                return false;
            return true;
        }
        if (r == 0 && anchoredStart) {
            if (!lower.starts_with(run))
                return false;
            from = run.size();
            continue;
        }
        const std::size_t at = lower.find(run, from);
        if (at == std::string::npos)
            return false;
        from = at + run.size();
    }
    return true;
}

bool isAscii(std::string_view bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The type name every name of the extension gets, learnt from the first such name.
const ExtensionType& extensionType(TypeCache& cache, std::string_view name, std::size_t dot) {
    const std::string ext(name.substr(dot + 1));
    auto it = cache.byExtension.find(ext);
    if (it == cache.byExtension.end()) {
        const QString type =
            typeByExtension(cache, FromFileName(std::string(name)), FromFileName(ext));
        ExtensionType learnt;
        learnt.byName = !type.isEmpty();
        learnt.mimeName = type;
        if (learnt.byName)
            learnt.typeName = nameOfType(cache.db.mimeTypeForName(type));
        it = cache.byExtension.emplace(ext, std::move(learnt)).first;
    }
    return it->second;
}

// The type name of a regular file that its name alone gives, without asking the database
// again for each file; nullopt when its content or a longer pattern decides.
std::optional<std::string> regularTypeNameByName(TypeCache& cache, const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= name.size() || !isAscii(name))
        return std::nullopt;
    if (!cache.globsLoaded)
        loadGlobs(cache);
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // A bound met: the expression says (it also has its say on names a bound only lets by).
    if (mayMatchComplexPattern(cache.globs, lower) &&
        matchesComplexPattern(cache.globs, FromFileName(std::string(name))))
        return std::nullopt;
    const ExtensionType& type = extensionType(cache, name, dot);
    if (!type.byName)
        return std::nullopt;
    return type.typeName;
}

// The MIME type of a file of the given kind (st_mode).
QMimeType typeOfKind(const std::string& path, mode_t mode) {
    TypeCache& cache = typeCache();
    if (S_ISDIR(mode))
        return cache.db.mimeTypeForName(QStringLiteral("inode/directory"));

    if (S_ISREG(mode)) {
        const std::string name = platform::ExtractFileName(path);
        const std::size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot + 1 < name.size()) {
            if (!cache.globsLoaded)
                loadGlobs(cache);
            const QString shownName = FromFileName(name);
            if (!matchesComplexPattern(cache.globs, shownName)) {
                const ExtensionType& type = extensionType(cache, name, dot);
                if (type.byName)
                    return cache.db.mimeTypeForName(type.mimeName);
            }
        }
    }
    // Special files, names without a deciding extension: the database looks at the content.
    return cache.db.mimeTypeForFile(FromFileName(path));
}

// The file's MIME type; invalid when the path names nothing.
QMimeType typeOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    return typeOfKind(path, st.st_mode);
}

// The comment of the type's own description file in the language asked ("" for the
// untranslated one); nullopt when the file cannot be found.
std::optional<QString> commentsFromXml(const QString& mimeName, QString& untranslated) {
    const QString file =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                               QStringLiteral("mime/") + mimeName + QStringLiteral(".xml"));
    if (file.isEmpty())
        return std::nullopt;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    QXmlStreamReader xml(&in);
    QString french;
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            // Only the type's own comments, not those of nested elements.
            if (depth == 2 && xml.name() == u"comment") {
                const QString lang = xml.attributes().value(QStringLiteral("xml:lang")).toString();
                const QString text = xml.readElementText().trimmed();
                --depth;
                if (lang.isEmpty())
                    untranslated = text;
                else if (lang == u"fr")
                    french = text;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    return french;
}

std::string typeNameOf(const QMimeType& type) {
    QString untranslated;
    QString text;
    if (const auto french = commentsFromXml(type.name(), untranslated))
        text = french->isEmpty() ? untranslated : *french;
    else if (type.comment() != type.name()) // Qt gives the name back when it has no comment
        text = type.comment();
    std::string bytes = ToBytes(text);
    bytes.resize(platform::Utf8CutLength(bytes, kTypeNameBytes));
    return bytes;
}

struct IconCache {
    QFileIconProvider provider;
    std::vector<QIcon> icons;
    // Theme name of an icon (or its cache key) -> index.
    QHash<QString, int> byIcon;
    // MIME name of a file -> index.
    QHash<QString, int> byType;
};

// Some platforms (offscreen among them) search no icon folder of the system; the theme's
// file-type icons are only found with them.
void ensureIconSearchPaths() {
    QStringList paths = QIcon::themeSearchPaths();
    const QStringList system =
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                  QStandardPaths::LocateDirectory);
    bool added = false;
    for (const QString& folder : system)
        if (!paths.contains(folder)) {
            paths.append(folder);
            added = true;
        }
    if (added)
        QIcon::setThemeSearchPaths(paths);
}

IconCache& iconCache() {
    static IconCache* cache = [] {
        ensureIconSearchPaths();
        EnsureIconTheme();
        return new IconCache; // outlives the application's last use; never destroyed
    }();
    return *cache;
}

int indexOfIcon(IconCache& cache, QIcon icon) {
    if (icon.isNull())
        icon = cache.provider.icon(QAbstractFileIconProvider::File);
    const QString key = icon.name().isEmpty()
                            ? QStringLiteral("#") + QString::number(icon.cacheKey())
                            : icon.name();
    auto it = cache.byIcon.constFind(key);
    if (it != cache.byIcon.constEnd())
        return *it;
    const int index = static_cast<int>(cache.icons.size());
    cache.icons.push_back(icon);
    cache.byIcon.insert(key, index);
    return index;
}

// The theme's icon for the type, as a desktop shows it; the provider's (which knows no file
// types without a desktop's platform theme) when the theme has none.
QIcon fileTypeIcon(IconCache& cache, const QMimeType& type, const QFileInfo& info) {
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    return icon.isNull() ? cache.provider.icon(info) : icon;
}

std::string nameOfType(const QMimeType& type) {
    if (!type.isValid())
        return {};
    TypeCache& cache = typeCache();
    auto it = cache.typeNames.constFind(type.name());
    if (it == cache.typeNames.constEnd())
        it = cache.typeNames.insert(type.name(), typeNameOf(type));
    return *it;
}

} // namespace

std::string TypeNameOf(const std::string& path) {
    return nameOfType(typeOf(path));
}

std::string TypeNameOfRegularFile(const std::string& path) {
    if (path.empty())
        return {};
    if (std::optional<std::string> byName = regularTypeNameByName(typeCache(), path))
        return std::move(*byName);
    return nameOfType(typeOfKind(path, S_IFREG));
}

int IconIndexOf(const std::string& path) {
    IconCache& cache = iconCache();
    const QFileInfo info(FromFileName(path));
    // Folders ask the provider each time: a mount's root has its own icon.
    if (platform::DirectoryExists(path))
        return indexOfIcon(cache, cache.provider.icon(info));
    const QMimeType type = typeOf(path);
    const QString key = type.isValid() ? type.name() : QString();
    auto it = cache.byType.constFind(key);
    if (it != cache.byType.constEnd())
        return *it;
    const int index =
        indexOfIcon(cache, type.isValid() ? fileTypeIcon(cache, type, info)
                                          : cache.provider.icon(QAbstractFileIconProvider::File));
    cache.byType.insert(key, index);
    return index;
}

const std::vector<QIcon>& SystemImageList() {
    return iconCache().icons;
}

} // namespace platform::ui
