// The engine library's version tag; keeps the target non-empty while it grows.
extern const char* const kEngineVersion;
const char* const kEngineVersion = "1.0";
