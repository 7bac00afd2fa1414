// Build-time tool: writes the application icon as
//   OUT/scalable/apps/NAME.svg and OUT/<n>x<n>/apps/NAME.png
// in the hicolor theme's layout, for each size given after NAME.
#include "packaging/app_icon/app_icon.hpp"
#include "receiver/window/receive_button.hpp"

#include <QString>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " OUT NAME [SIZE...]\n";
        return 2;
    }
    try {
        const std::filesystem::path out = argv[1];
        const std::string name = argv[2];
        const auto icon = vantorel::packaging::app_icon(vantorel::receiver::window::icon_modules());

        const auto scalable = out / "scalable" / "apps";
        std::filesystem::create_directories(scalable);
        const auto svg_file = scalable / (name + ".svg");
        std::ofstream svg(svg_file, std::ios::binary);
        svg << vantorel::packaging::svg(icon);
        svg.close();
        if (!svg) {
            std::cerr << "cannot write " << svg_file.string() << "\n";
            return 1;
        }

        for (int i = 3; i < argc; ++i) {
            const int size = std::stoi(argv[i]);
            const auto directory = out / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
            std::filesystem::create_directories(directory);
            const auto file = directory / (name + ".png");
            if (!vantorel::packaging::render(icon, size).save(QString::fromStdString(file.string()), "PNG")) {
                std::cerr << "cannot write " << file.string() << "\n";
                return 1;
            }
        }
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << "\n";
        return 1;
    }
    return 0;
}
