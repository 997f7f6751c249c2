// Prints where the UI draws a control at a window size, for scripts that
// drive the UI inside a real host: tessaron-ui-layout WIDTH HEIGHT SYMBOL
// [wide] prints the knob centre (or, for a mode list, the first label) as
// "X Y", in the classic window or, with "wide", in Tessaron Wide's.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ui/Controls.h"
#include "ui/RoomModel.h"
#include "ui/View.h"

namespace {

class NoSink : public tsui::EditSink {
    void edit(std::uint32_t, float) override {}
    void touch(std::uint32_t, bool) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "wide")) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT SYMBOL [wide]\n", argv[0]);
        return 2;
    }
    const bool wide = argc == 5;
    std::unique_ptr<RoomModel> model(
        RoomModel::create(48000.0, wide ? RoomModel::Network::Wide : RoomModel::Network::Classic));
    NoSink sink;
    tsui::View view(*model, sink);
    view.setSize(std::atoi(argv[1]), std::atoi(argv[2]));
    for (std::size_t i = 0; i < view.controls(); ++i) {
        const tsui::ControlInfo& c = tsui::control(i);
        if (argv[3] != std::string(c.symbol)) continue;
        double x, y;
        if (tsui::listed(c)) {
            const tsui::Rect r = view.optionRect(i, 0);
            x = r.x + r.h;
            y = r.cy();
        } else {
            view.knobCentre(i, x, y);
        }
        std::printf("%.0f %.0f\n", x, y);
        return 0;
    }
    std::fprintf(stderr, "no control %s\n", argv[3]);
    return 1;
}
