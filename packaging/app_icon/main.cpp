// Build-time tool: writes the application icon as
//   OUT/hicolor/scalable/apps/NAME.svg and OUT/hicolor/<n>x<n>/apps/NAME.png
// in the hicolor theme's layout, for each size given after NAME, and OUT/NAME.ico
// with the sizes up to 256 for Windows.
#include "packaging/app_icon/app_icon.hpp"
#include "receiver/window/receive_button.hpp"

#include <QString>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

// Returns 2 when OUT or NAME is missing, 1 when a step fails and 0 when all files are written. The
// files are made one after another, so a failure leaves the earlier ones in place.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " OUT NAME [SIZE...]\n";
        return 2;
    }
    try {
        const std::filesystem::path out = argv[1];
        const std::string name = argv[2];
        const auto icon = vantorel::packaging::app_icon(vantorel::receiver::window::icon_modules());

        const auto theme = out / "hicolor";
        const auto scalable = theme / "scalable" / "apps";
        std::filesystem::create_directories(scalable);
        const auto svg_file = scalable / (name + ".svg");
        std::ofstream svg(svg_file, std::ios::binary);
        svg << vantorel::packaging::svg(icon);
        svg.close();
        // Tested after close(), so one check covers a failed open, a failed write and a failed
        // final flush.
        if (!svg) {
            std::cerr << "cannot write " << svg_file.string() << "\n";
            return 1;
        }

        std::vector<QImage> ico_images;
        for (int i = 3; i < argc; ++i) {
            // A text that does not start with a number makes stoi throw, which ends in the handler
            // below with status 1.
            const int size = std::stoi(argv[i]);
            const auto directory = theme / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
            std::filesystem::create_directories(directory);
            const auto file = directory / (name + ".png");
            if (!vantorel::packaging::render(icon, size).save(QString::fromStdString(file.string()), "PNG")) {
                std::cerr << "cannot write " << file.string() << "\n";
                return 1;
            }
            // ico() throws on anything wider than 256, so a size of 512 yields a PNG only. With no
            // sizes given, the icon file has a header with a count of 0 and no images.
            if (size <= 256) ico_images.push_back(vantorel::packaging::render(icon, size));
        }
        const auto ico_file = out / (name + ".ico");
        std::ofstream ico(ico_file, std::ios::binary);
        ico << vantorel::packaging::ico(ico_images);
        ico.close();
        if (!ico) {
            std::cerr << "cannot write " << ico_file.string() << "\n";
            return 1;
        }
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << "\n";
        return 1;
    }
    return 0;
}
