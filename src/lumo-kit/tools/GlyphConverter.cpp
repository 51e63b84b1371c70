// Build-time converter: turns the icon set's 24 × 24 SVG outlines into the glyph table, following
// the mapping file (our glyph name, the set's icon name and, for filled variants, what each part of
// the outline becomes). Every path segment becomes cubic Bézier segments: lines with controls at
// thirds, quadratics raised exactly, arcs split into quarter (or shorter) arcs. Coordinates are
// rounded to four decimals.
//
//   glyph_converter <mapping file> <icon folder> <output .cpp>
//   glyph_converter --dump <icon folder> <icon name>     (lists an icon's parts, for writing the map)

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Part {
    std::vector<double> points;  // x0 y0, then c1x c1y c2x c2y x y per segment
    bool closed = false;
    bool fill = false;
    bool ink = true;
    bool knockout = false;
    double knockoutWidth = 1.5;
};

struct Glyph {
    std::string name;
    std::vector<Part> parts;
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

double round4(double v) {
    double r = std::round(v * 10000.0) / 10000.0;
    return r == 0 ? 0 : r;  // no negative zero in the table
}

class PathParser {
public:
    explicit PathParser(std::string d) : d_(std::move(d)) {}

    std::vector<Part> parse() {
        char command = 0;
        while (skip(), pos_ < d_.size()) {
            if (std::isalpha(static_cast<unsigned char>(d_[pos_]))) command = d_[pos_++];
            else if (command == 0) fail("path data starts without a command");
            run(command);
            if (command == 'M') command = 'L';
            if (command == 'm') command = 'l';
        }
        finish();
        return parts_;
    }

private:
    void skip() {
        while (pos_ < d_.size() && (std::isspace(static_cast<unsigned char>(d_[pos_])) || d_[pos_] == ',')) ++pos_;
    }

    double number() {
        skip();
        const char* start = d_.c_str() + pos_;
        char* end = nullptr;
        double v = std::strtod(start, &end);
        if (end == start) fail("number expected in path data at " + std::to_string(pos_));
        pos_ += std::size_t(end - start);
        return v;
    }

    bool flag() {
        skip();
        if (pos_ < d_.size() && (d_[pos_] == '0' || d_[pos_] == '1')) return d_[pos_++] == '1';
        fail("arc flag expected");
    }

    void startPart(double x, double y) {
        finish();
        current_ = Part{};
        current_.points = {x, y};
        open_ = true;
        sx_ = x;
        sy_ = y;
    }

    void finish() {
        const auto n = current_.points.size();
        // An outline that ends where it started is closed even without a closing command.
        if (open_ && n >= 14 && std::abs(current_.points[n - 2] - sx_) < 1e-3 &&
            std::abs(current_.points[n - 1] - sy_) < 1e-3) {
            current_.closed = true;
        }
        if (open_ && n >= 8) parts_.push_back(current_);
        else if (open_ && current_.points.size() == 2) {
            // A lone move draws nothing; keep it only as a dot of zero length.
            Part dot = current_;
            const double x = dot.points[0], y = dot.points[1];
            dot.points = {x, y, x, y, x, y, x, y};
            parts_.push_back(dot);
        }
        open_ = false;
    }

    void cubic(double c1x, double c1y, double c2x, double c2y, double x, double y) {
        if (!open_) startPart(cx_, cy_);
        current_.points.insert(current_.points.end(), {c1x, c1y, c2x, c2y, x, y});
        cx_ = x;
        cy_ = y;
    }

    void line(double x, double y) {
        cubic(cx_ + (x - cx_) / 3, cy_ + (y - cy_) / 3, cx_ + 2 * (x - cx_) / 3, cy_ + 2 * (y - cy_) / 3, x, y);
        lastControl_.reset();
    }

    void arc(double rx, double ry, double angle, bool large, bool sweep, double x, double y) {
        const double x0 = cx_, y0 = cy_;
        if (x0 == x && y0 == y) return;
        rx = std::abs(rx);
        ry = std::abs(ry);
        if (rx == 0 || ry == 0) {
            line(x, y);
            return;
        }
        const double phi = angle * std::numbers::pi / 180;
        const double cp = std::cos(phi), sp = std::sin(phi);
        const double dx = (x0 - x) / 2, dy = (y0 - y) / 2;
        const double x1p = cp * dx + sp * dy, y1p = -sp * dx + cp * dy;
        double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
        if (lambda > 1) {
            rx *= std::sqrt(lambda);
            ry *= std::sqrt(lambda);
        }
        double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
        double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
        double coef = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
        if (large == sweep) coef = -coef;
        const double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
        const double ccx = cp * cxp - sp * cyp + (x0 + x) / 2, ccy = sp * cxp + cp * cyp + (y0 + y) / 2;
        auto ang = [](double ux, double uy, double vx, double vy) {
            return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
        };
        const double t1 = ang(1, 0, (x1p - cxp) / rx, (y1p - cyp) / ry);
        double dt = ang((x1p - cxp) / rx, (y1p - cyp) / ry, (-x1p - cxp) / rx, (-y1p - cyp) / ry);
        if (!sweep && dt > 0) dt -= 2 * std::numbers::pi;
        if (sweep && dt < 0) dt += 2 * std::numbers::pi;
        const int segments = std::max(1, int(std::ceil(std::abs(dt) / (std::numbers::pi / 2) - 1e-9)));
        const double step = dt / segments;
        const double k = 4.0 / 3.0 * std::tan(step / 4);
        double t = t1;
        for (int i = 0; i < segments; ++i) {
            const double a0 = t, a1 = t + step;
            auto pt = [&](double a, double& px, double& py) {
                const double ex = rx * std::cos(a), ey = ry * std::sin(a);
                px = cp * ex - sp * ey + ccx;
                py = sp * ex + cp * ey + ccy;
            };
            auto dpt = [&](double a, double& px, double& py) {
                const double ex = -rx * std::sin(a), ey = ry * std::cos(a);
                px = cp * ex - sp * ey;
                py = sp * ex + cp * ey;
            };
            double p0x, p0y, p1x, p1y, d0x, d0y, d1x, d1y;
            pt(a0, p0x, p0y);
            pt(a1, p1x, p1y);
            dpt(a0, d0x, d0y);
            dpt(a1, d1x, d1y);
            if (i == segments - 1) {
                p1x = x;
                p1y = y;
            }
            cubic(p0x + k * d0x, p0y + k * d0y, p1x - k * d1x, p1y - k * d1y, p1x, p1y);
            t = a1;
        }
        lastControl_.reset();
    }

    void run(char c) {
        const bool rel = std::islower(static_cast<unsigned char>(c));
        const double ox = rel ? cx_ : 0, oy = rel ? cy_ : 0;
        switch (std::tolower(static_cast<unsigned char>(c))) {
        case 'm': {
            const double x = number() + ox, y = number() + oy;
            cx_ = x;
            cy_ = y;
            startPart(x, y);
            lastControl_.reset();
            break;
        }
        case 'l': {
            const double x = number() + ox, y = number() + oy;
            line(x, y);
            break;
        }
        case 'h': line(number() + ox, cy_); break;
        case 'v': line(cx_, number() + oy); break;
        case 'c': {
            const double a = number() + ox, b = number() + oy, e = number() + ox, f = number() + oy;
            const double x = number() + ox, y = number() + oy;
            cubic(a, b, e, f, x, y);
            lastControl_ = {e, f};
            lastQuad_.reset();
            break;
        }
        case 's': {
            double a = cx_, b = cy_;
            if (lastControl_) {
                a = 2 * cx_ - lastControl_->first;
                b = 2 * cy_ - lastControl_->second;
            }
            const double e = number() + ox, f = number() + oy, x = number() + ox, y = number() + oy;
            cubic(a, b, e, f, x, y);
            lastControl_ = {e, f};
            lastQuad_.reset();
            break;
        }
        case 'q': {
            const double qx = number() + ox, qy = number() + oy, x = number() + ox, y = number() + oy;
            quad(qx, qy, x, y);
            break;
        }
        case 't': {
            double qx = cx_, qy = cy_;
            if (lastQuad_) {
                qx = 2 * cx_ - lastQuad_->first;
                qy = 2 * cy_ - lastQuad_->second;
            }
            const double x = number() + ox, y = number() + oy;
            quad(qx, qy, x, y);
            break;
        }
        case 'a': {
            const double rx = number(), ry = number(), angle = number();
            const bool large = flag(), sweep = flag();
            const double x = number() + ox, y = number() + oy;
            arc(rx, ry, angle, large, sweep, x, y);
            lastQuad_.reset();
            break;
        }
        case 'z': {
            if (open_) {
                if (std::abs(cx_ - sx_) > 1e-9 || std::abs(cy_ - sy_) > 1e-9) line(sx_, sy_);
                current_.closed = true;
                finish();
            }
            cx_ = sx_;
            cy_ = sy_;
            lastControl_.reset();
            lastQuad_.reset();
            break;
        }
        default: fail(std::string("unsupported path command ") + c);
        }
    }

    void quad(double qx, double qy, double x, double y) {
        cubic(cx_ + 2.0 / 3 * (qx - cx_), cy_ + 2.0 / 3 * (qy - cy_), x + 2.0 / 3 * (qx - x), y + 2.0 / 3 * (qy - y), x,
              y);
        lastQuad_ = {qx, qy};
        lastControl_.reset();
    }

    std::string d_;
    std::size_t pos_ = 0;
    std::vector<Part> parts_;
    Part current_;
    bool open_ = false;
    double cx_ = 0, cy_ = 0, sx_ = 0, sy_ = 0;
    std::optional<std::pair<double, double>> lastControl_, lastQuad_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string attribute(const std::string& element, const std::string& name) {
    const std::string key = " " + name + "=\"";
    auto at = element.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return element.substr(at, element.find('"', at) - at);
}

// Every visible path of an icon, each subpath one part (the invisible 24 × 24 frame is skipped).
std::vector<Part> iconParts(const std::string& folder, const std::string& icon) {
    const std::string svg = readFile(folder + "/" + icon + ".svg");
    std::vector<Part> parts;
    std::size_t at = 0;
    while ((at = svg.find('<', at)) != std::string::npos) {
        const auto end = svg.find('>', at);
        const std::string element = svg.substr(at, end - at);
        at = end;
        if (element.rfind("<path", 0) != 0) {
            if (element.rfind("<svg", 0) == 0 || element.rfind("</", 0) == 0 || element.rfind("<!", 0) == 0) continue;
            fail(icon + ": unsupported element " + element.substr(0, 20));
        }
        if (attribute(element, "stroke") == "none") continue;
        for (Part& p : PathParser(attribute(element, "d")).parse()) parts.push_back(std::move(p));
    }
    if (parts.empty()) fail(icon + ": no visible path");
    return parts;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// "action.trash.fill" from "actionTrashFill".
std::string rawName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (std::isupper(static_cast<unsigned char>(c))) {
            out += '.';
            out += char(std::tolower(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out;
}

// Applies the roles of a filled variant: F fills and inks, K cuts (optionally K<width>), I inks,
// D drops. Filled parts come first, then knockouts, then inked parts, so cuts erase only the fill
// and details drawn after them paint over the cut.
std::vector<Part> applyRoles(std::vector<Part> parts, const std::vector<std::string>& roles, const std::string& name) {
    if (roles.size() != parts.size()) {
        fail(name + ": " + std::to_string(roles.size()) + " roles for " + std::to_string(parts.size()) + " parts");
    }
    std::vector<Part> filled, cuts, inked;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Part p = parts[i];
        const std::string& r = roles[i];
        if (r == "F") {
            p.fill = true;
            p.ink = true;
            filled.push_back(p);
        } else if (r[0] == 'K') {
            p.knockout = true;
            p.fill = false;
            p.ink = false;
            p.knockoutWidth = r.size() > 1 ? std::stod(r.substr(1)) : 2.0;
            cuts.push_back(p);
        } else if (r == "I") {
            inked.push_back(p);
        } else if (r != "D") {
            fail(name + ": unknown role " + r);
        }
    }
    std::vector<Part> out = filled;
    out.insert(out.end(), cuts.begin(), cuts.end());
    out.insert(out.end(), inked.begin(), inked.end());
    return out;
}

std::vector<Glyph> readMapping(const std::string& mappingPath, const std::string& folder) {
    std::ifstream in(mappingPath);
    if (!in) fail("cannot read " + mappingPath);
    std::vector<Glyph> glyphs;
    std::string line;
    Glyph* hand = nullptr;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        auto w = words(line);
        if (w.empty()) continue;
        try {
            if (hand) {
                if (w[0] == "end") {
                    if (hand->parts.empty()) fail(hand->name + ": drawn glyph without parts");
                    hand = nullptr;
                    continue;
                }
                // closed|open [fill] [ink] [knockout=W] : numbers...
                Part p;
                p.ink = false;
                std::size_t i = 0;
                for (; i < w.size() && w[i] != ":"; ++i) {
                    if (w[i] == "closed") p.closed = true;
                    else if (w[i] == "open") p.closed = false;
                    else if (w[i] == "fill") p.fill = true;
                    else if (w[i] == "ink") p.ink = true;
                    else if (w[i].rfind("knockout=", 0) == 0) {
                        p.knockout = true;
                        p.knockoutWidth = std::stod(w[i].substr(9));
                    } else fail("unknown part word " + w[i]);
                }
                for (++i; i < w.size(); ++i) p.points.push_back(std::stod(w[i]));
                if (p.points.size() < 8 || (p.points.size() - 2) % 6 != 0) fail("part needs a start and whole segments");
                hand->parts.push_back(p);
                continue;
            }
            if (w.size() < 3 || w[1] != "=") fail("expected: name = icon [roles...] or name = drawn");
            Glyph g{w[0], {}};
            if (w[2] == "drawn") {
                glyphs.push_back(g);
                hand = &glyphs.back();
                continue;
            }
            auto parts = iconParts(folder, w[2]);
            if (w.size() > 3) parts = applyRoles(parts, {w.begin() + 3, w.end()}, g.name);
            g.parts = std::move(parts);
            glyphs.push_back(std::move(g));
        } catch (const std::exception& e) {
            fail(mappingPath + ":" + std::to_string(lineNo) + ": " + e.what());
        }
    }
    if (hand) fail(hand->name + ": drawn glyph not ended");
    return glyphs;
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", round4(v));
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

void writeTable(const std::vector<Glyph>& glyphs, const std::string& out) {
    std::ostringstream o;
    o << "// Generated by glyph_converter from the glyph map; do not edit.\n"
         "#include \"lumo-kit/glyphs/LumoSymbolTable.h\"\n\nnamespace tandril::lumo::glyphtable {\n\n"
         "namespace {\n";
    std::size_t partIndex = 0;
    for (const Glyph& g : glyphs) {
        for (const Part& p : g.parts) {
            o << "constexpr double p" << partIndex++ << "[] = {";
            for (std::size_t i = 0; i < p.points.size(); ++i) o << (i ? ", " : "") << num(p.points[i]);
            o << "};\n";
        }
    }
    o << "}  // namespace\n\nconst PartRecord parts[] = {\n";
    partIndex = 0;
    for (const Glyph& g : glyphs) {
        for (const Part& p : g.parts) {
            o << "    {p" << partIndex << ", " << p.points.size() << ", " << (p.closed ? "true" : "false") << ", "
              << (p.fill ? "true" : "false") << ", " << (p.ink ? "true" : "false") << ", "
              << (p.knockout ? "true" : "false") << ", " << num(p.knockoutWidth) << "},\n";
            ++partIndex;
        }
    }
    o << "};\n\nconst GlyphRecord glyphs[] = {\n";
    std::size_t first = 0;
    for (const Glyph& g : glyphs) {
        o << "    {\"" << rawName(g.name) << "\", " << first << ", " << g.parts.size() << "},\n";
        first += g.parts.size();
    }
    o << "};\n\nconst int glyphCount = " << glyphs.size() << ";\nconst int partCount = " << first
      << ";\n\n}  // namespace tandril::lumo::glyphtable\n";
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    if (!f) fail("cannot write " + out);
    f << o.str();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string(argv[1]) == "--dump") {
            const auto parts = iconParts(argv[2], argv[3]);
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const Part& p = parts[i];
                std::cout << i << ": " << (p.closed ? "closed" : "open") << ", " << (p.points.size() - 2) / 6
                          << " segments from (" << num(p.points[0]) << ", " << num(p.points[1]) << ")\n";
            }
            return 0;
        }
        if (argc != 4) {
            std::cerr << "usage: glyph_converter <mapping> <icon folder> <output.cpp>\n"
                         "       glyph_converter --dump <icon folder> <icon>\n";
            return 2;
        }
        writeTable(readMapping(argv[1], argv[2]), argv[3]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "glyph_converter: " << e.what() << "\n";
        return 1;
    }
}
