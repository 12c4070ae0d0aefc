#include "chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace msp::bench {

namespace {

constexpr double kWidth = 1120;
constexpr double kNameX = 12;      // ratio names
constexpr double kPlotX = 370;     // the axis
constexpr double kPlotWidth = 400;
constexpr double kValueX = 790;    // "value (target)" texts
constexpr double kRow = 18;
constexpr double kAxisLow = 0.25;  // times the target at the left and right ends
constexpr double kAxisHigh = 4.0;

const char* const kGreen = "#2a9d3f";
const char* const kAmber = "#d08a00";
const char* const kRed = "#c0392b";
const char* const kGrey = "#999999";
const char* const kPluginColour = "#3b6fb6";
const char* const kRawColour = "#9aa5b1";

std::string format(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

class Svg {
 public:
  void text(double x, double y, const std::string& s, const char* extra = "") {
    out_ += "<text x=\"" + format("%.1f", x) + "\" y=\"" + format("%.1f", y) + "\"" + extra + ">" + escaped(s) +
            "</text>\n";
  }
  void line(double x1, double y1, double x2, double y2, const char* colour, double width = 1, const char* extra = "") {
    out_ += "<line x1=\"" + format("%.1f", x1) + "\" y1=\"" + format("%.1f", y1) + "\" x2=\"" + format("%.1f", x2) +
            "\" y2=\"" + format("%.1f", y2) + "\" stroke=\"" + colour + "\" stroke-width=\"" + format("%g", width) +
            "\"" + extra + "/>\n";
  }
  void rect(double x, double y, double w, double h, const char* colour) {
    out_ += "<rect x=\"" + format("%.1f", x) + "\" y=\"" + format("%.1f", y) + "\" width=\"" +
            format("%.1f", std::max(0.0, w)) + "\" height=\"" + format("%.1f", h) + "\" fill=\"" + colour + "\"/>\n";
  }
  void circle(double x, double y, double r, const char* colour) {
    out_ += "<circle cx=\"" + format("%.1f", x) + "\" cy=\"" + format("%.1f", y) + "\" r=\"" + format("%g", r) +
            "\" fill=\"" + colour + "\"/>\n";
  }
  std::string finish(double height) const {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + format("%.0f", kWidth) + "\" height=\"" +
           format("%.0f", height) + "\" viewBox=\"0 0 " + format("%.0f", kWidth) + " " + format("%.0f", height) +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n" +
           out_ + "</svg>\n";
  }

 private:
  std::string out_;
};

// Times the target: above 1 holds, whichever way the target points.
double score(const RatioFigure& r, double v) { return r.op == ">=" ? v / r.target : r.target / v; }

// The axis position of a score, clamped to the axis.
double axis_x(double s) {
  const double low = std::log2(kAxisLow), high = std::log2(kAxisHigh);
  const double t = (std::clamp(std::log2(s), low, high) - low) / (high - low);
  return kPlotX + t * kPlotWidth;
}

const char* colour_of(const RatioFigure& r) {
  if (!std::isfinite(r.value)) return kGrey;
  if (!r.holds(r.value)) return kRed;
  if (r.spread.count > 0 && !(r.holds(r.spread.low) && r.holds(r.spread.high))) return kAmber;
  return kGreen;
}

std::string time_text(double seconds) {
  if (!std::isfinite(seconds)) return "n/a";
  if (seconds < 1e-3) return format("%.0f µs", seconds * 1e6);
  if (seconds < 1.0) return format("%.1f ms", seconds * 1e3);
  return format("%.2f s", seconds);
}

double ratios_panel(Svg& svg, const Figures& figures, double y) {
  svg.text(kNameX, y, "Each ratio against its target", " font-size=\"15\" font-weight=\"bold\"");
  y += 16;
  std::string legend = "dot: ratio of the medians; bar: lowest to highest per-repetition ratio";
  if (figures.repetitions > 1) legend += " (" + std::to_string(figures.repetitions) + " repetitions)";
  legend += "; axis: times the target, right of 1 holds; cores " + std::to_string(figures.cores);
  svg.text(kNameX, y, legend, " fill=\"#555555\"");
  y += 22;
  const double top = y;
  for (double tick : {0.25, 0.5, 1.0, 2.0, 4.0}) {
    svg.text(axis_x(tick), top - 4, tick == 1.0 ? "1 (target)" : format("%g", tick),
             " text-anchor=\"middle\" fill=\"#555555\"");
  }
  const double bottom = top + kRow * static_cast<double>(figures.ratios.size()) + 4;
  for (double tick : {0.25, 0.5, 2.0, 4.0}) svg.line(axis_x(tick), top, axis_x(tick), bottom, "#e3e3e3");
  for (std::size_t i = 0; i < figures.ratios.size(); ++i) {
    const RatioFigure& r = figures.ratios[i];
    const double row = top + kRow * static_cast<double>(i);
    const double mid = row + kRow / 2 + 2;
    if (i % 2 == 1) svg.rect(0, row + 2, kWidth, kRow, "#f5f5f5");
    const char* colour = colour_of(r);
    svg.text(kNameX, mid + 4, r.name);
    const std::string target = (r.op == ">=" ? "≥ " : "≤ ") + format("%g", r.target);
    const std::string value = std::isfinite(r.value) ? format("%.2f", r.value) : "n/a";
    std::string right = value + "  (target " + target + ")";
    if (r.spread.count > 1) {
      right += "  spread " + format("%.2f", r.spread.low) + " – " + format("%.2f", r.spread.high);
    }
    svg.text(kValueX, mid + 4, right);
    if (!std::isfinite(r.value)) continue;
    if (r.spread.count > 1) {
      svg.line(axis_x(score(r, r.spread.low)), mid, axis_x(score(r, r.spread.high)), mid, colour, 4,
               " stroke-opacity=\"0.45\"");
    }
    svg.circle(axis_x(score(r, r.value)), mid, 4.5, colour);
  }
  svg.line(axis_x(1.0), top, axis_x(1.0), bottom, "#333333", 1.5);
  return bottom + 10;
}

double realserver_panel(Svg& svg, const Figures& figures, double y) {
  y += 14;
  svg.text(kNameX, y, "Against a real Manticore server: time per request", " font-size=\"15\" font-weight=\"bold\"");
  y += 16;
  svg.text(kNameX, y, "bars: medians; whiskers: lowest to highest repetition; each request on a scale of its own",
           " fill=\"#555555\"");
  y += 12;
  svg.rect(kPlotX, y, 12, 10, kPluginColour);
  svg.text(kPlotX + 16, y + 9, "plugin");
  svg.rect(kPlotX + 80, y, 12, 10, kRawColour);
  svg.text(kPlotX + 96, y + 9, "raw libcurl");
  y += 18;
  const char* const labels[][2] = {{"count", "count"}, {"w2_search", "search, 100 documents"},
                                   {"w3_scan", "scan, 10,000 documents"},
                                   {"w3_scroll", "scroll scan, 10,000 documents"}};
  for (const PairFigure& p : figures.realserver) {
    std::string label = p.name;
    for (const auto& l : labels) {
      if (p.name == l[0]) label = l[1];
    }
    double most = 0;
    for (double v : {p.plugin, p.raw, p.plugin_spread.high, p.raw_spread.high}) {
      if (std::isfinite(v)) most = std::max(most, v);
    }
    svg.text(kNameX, y + 20, label);
    if (most <= 0) {
      svg.text(kPlotX, y + 20, "n/a", " fill=\"#999999\"");
      y += 46;
      continue;
    }
    const double scale = kPlotWidth / most;
    struct Bar {
      const char* colour;
      const char* label;
      double seconds;
      const Spread& spread;
    };
    const Bar bars[] = {{kPluginColour, "plugin ", p.plugin, p.plugin_spread},
                        {kRawColour, "raw ", p.raw, p.raw_spread}};
    double bar_y = y + 4;
    for (const Bar& bar : bars) {
      if (std::isfinite(bar.seconds)) svg.rect(kPlotX, bar_y, bar.seconds * scale, 14, bar.colour);
      if (bar.spread.count > 1) {
        const double x1 = kPlotX + bar.spread.low * scale, x2 = kPlotX + bar.spread.high * scale;
        svg.line(x1, bar_y + 7, x2, bar_y + 7, "#333333");
        svg.line(x1, bar_y + 3, x1, bar_y + 11, "#333333");
        svg.line(x2, bar_y + 3, x2, bar_y + 11, "#333333");
      }
      svg.text(kValueX, bar_y + 11, bar.label + time_text(bar.seconds));
      bar_y += 18;
    }
    y += 46;
  }
  return y;
}

}  // namespace

std::string figures_chart(const Figures& figures) {
  Svg svg;
  double y = ratios_panel(svg, figures, 22);
  if (!figures.realserver.empty()) y = realserver_panel(svg, figures, y);
  return svg.finish(y + 10);
}

}  // namespace msp::bench
