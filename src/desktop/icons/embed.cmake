# Writes INPUT's bytes into OUTPUT as the body of `tarnwick::desktop::tray_png()`.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}.\n#include \"desktop/icon.h\"\n\nnamespace tarnwick::desktop {\n\nnamespace {\nconst std::uint8_t kBytes[] = {\n${bytes}};\n}  // namespace\n\nstd::span<const std::uint8_t> tray_png() { return kBytes; }\n\n}  // namespace tarnwick::desktop\n")
