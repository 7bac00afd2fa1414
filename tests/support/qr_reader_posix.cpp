#include "support/qr_reader.hpp"

#include "support/child_process.hpp"

namespace vantorel::test {

QrReading read_qr_codes(const std::filesystem::path& picture) {
    // QR codes only: the linear symbologies read phantom codes out of a window's edges.
    const auto run =
        run_to_end(ZBARIMG, {"--raw", "-q", "--nodbus", "-Sdisable", "-Sqrcode.enable", picture.string()});
    return {run.status, run.out, run.err};
}

}  // namespace vantorel::test
