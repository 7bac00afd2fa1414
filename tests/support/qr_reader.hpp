#pragma once
// Reads the QR codes in a picture file with zbar, as a phone's scanner would. Under
// Wine the Linux zbarimg is started from the Windows side.
#include <filesystem>
#include <string>

namespace vantorel::test {

struct QrReading {
    int status;
    std::string out;  // the text of every code found, one a line (zbarimg --raw)
    std::string err;
};

QrReading read_qr_codes(const std::filesystem::path& picture);

}  // namespace vantorel::test
