/*
 * Supplies the party colors and the built-in show templates. A small builder turns readable party
 * and role names into a setup, deriving the ids on both sides with the same function so that a
 * role's lists point at the parties added before it. The templates are built once, at the first
 * request, and shared from then on. Colors are looked up by position in one table, which ties the
 * table's order to the color cases.
 */
#include "show/show_template.hpp"

#include <initializer_list>

namespace talvane {

namespace {

struct ColorEntry {
    const char* name;
    int red, green, blue;
};

// The position of an entry is the value of its color case: `fromRawValue` casts the index to a
// case, and `rawValue` and `color` index with the case. "teal" stands at index 3 and so must be
// case 3. Moving an entry without its case would give parties the wrong name and color.
constexpr std::array<ColorEntry, 10> colorTable{{
    {"blue", 30, 91, 208},
    {"pink", 240, 70, 142},
    {"orange", 232, 119, 46},
    {"teal", 26, 158, 154},
    {"purple", 124, 77, 219},
    {"green", 31, 122, 58},
    {"red", 196, 34, 26},
    {"yellow", 217, 164, 0},
    {"indigo", 75, 85, 199},
    {"gray", 133, 127, 115},
}};

// Builds one template's parties and roles, all in that template's group.
class TemplateBuilder {
  public:
    explicit TemplateBuilder(QString group) : group_(std::move(group)) {}

    // The id comes from `partyId(name)`, the same call `role` makes for its lists, so naming a
    // party by its display name there is enough to reach it. The color is stored as its text, not
    // as a case.
    TemplateBuilder& party(const QString& name, PartyColor color) {
        ShowConfig::Party p;
        p.id = ShowConfig::partyId(name);
        p.name = name;
        p.color = color.rawValue();
        p.program = false;
        p.group = group_;
        config_.parties.append(std::move(p));
        return *this;
    }

    // `talk` absent: talks anywhere; empty: listen only. Lists are given by party name.
    TemplateBuilder& role(const QString& name, const QStringList& listen,
                          const std::optional<QStringList>& talk = std::nullopt,
                          bool seesEveryGroup = false) {
        // Names in the lists are not checked against the parties added so far; a misspelled one
        // would give an id that no party here has.
        ShowConfig::Role r;
        r.name = name;
        r.listen = ids(listen);
        // An absent list is left unset and not turned into an empty one, since the two mean
        // opposite things.
        if (talk) r.talk = ids(*talk);
        // Leaving `groups` unset is what lets a role see every group; otherwise it is limited to
        // the template's own.
        if (!seesEveryGroup) r.groups = QStringList{group_};
        config_.roles.append(std::move(r));
        return *this;
    }

    // Returns a copy, because the builder is a temporary that ends with the statement that chains
    // the calls.
    ShowConfig config() const { return config_; }

  private:
    static QStringList ids(const QStringList& names) {
        QStringList out;
        for (const QString& n : names) out.append(ShowConfig::partyId(n));
        return out;
    }

    QString group_;
    ShowConfig config_;
};

// The Camera role hears Production but talks to Camera alone; the other roles have no talk list
// and so may talk anywhere.
ShowConfig broadcast() {
    const QStringList all{"Production", "Camera", "Audio", "Lighting", "Graphics"};
    return TemplateBuilder("Production")
        .party("Production", PartyColor::blue)
        .party("Camera", PartyColor::pink)
        .party("Audio", PartyColor::orange)
        .party("Lighting", PartyColor::teal)
        .party("Graphics", PartyColor::purple)
        .role("Director", all)
        .role("Producer", {"Production", "Graphics"})
        .role("Camera", {"Camera", "Production"}, QStringList{"Camera"})
        .role("Audio", {"Audio", "Production"})
        .role("Lighting", {"Lighting", "Production"})
        .role("Graphics", {"Graphics", "Production"})
        .config();
}

// The teams in the field have explicit talk lists and reach their own party and Security, while
// the lead, Security and Management can talk anywhere.
ShowConfig security() {
    return TemplateBuilder("Security")
        .party("Security", PartyColor::red)
        .party("Doors", PartyColor::orange)
        .party("Parking", PartyColor::yellow)
        .party("First Aid", PartyColor::green)
        .party("Management", PartyColor::blue)
        .role("Security Lead", {"Security", "Doors", "Parking", "First Aid", "Management"})
        .role("Security", {"Security", "Doors"})
        .role("Door Team", {"Doors", "Security"}, QStringList{"Doors", "Security"})
        .role("Parking", {"Parking", "Security"}, QStringList{"Parking", "Security"})
        .role("First Aid", {"First Aid", "Security"}, QStringList{"First Aid", "Security"})
        .role("Management", {"Management", "Security"})
        .config();
}

// The one template that uses both special cases: Campus Lead is not limited to the group, and
// Usher gets an empty talk list, which makes it listen only.
ShowConfig campus() {
    return TemplateBuilder("Campus Ops")
        .party("Management", PartyColor::blue)
        .party("Guest Services", PartyColor::teal)
        .party("Kids", PartyColor::pink)
        .party("Facilities", PartyColor::orange)
        .party("Security", PartyColor::red)
        .party("Hospitality", PartyColor::purple)
        .role("Campus Lead",
              {"Management", "Guest Services", "Kids", "Facilities", "Security", "Hospitality"},
              std::nullopt,
              /*seesEveryGroup=*/true)
        .role("Management", {"Management", "Security"})
        .role("Guest Services", {"Guest Services", "Management"})
        .role("Kids", {"Kids", "Management", "Security"})
        .role("Facilities", {"Facilities", "Management"})
        .role("Security", {"Security", "Management"})
        .role("Usher", {"Guest Services"}, QStringList{})
        .config();
}

// Band and Vocals may talk just to their own party, though each also hears a second one.
ShowConfig worship() {
    return TemplateBuilder("Worship")
        .party("Band", PartyColor::indigo)
        .party("Vocals", PartyColor::pink)
        .party("FOH", PartyColor::orange)
        .party("Stage", PartyColor::teal)
        .party("Production", PartyColor::blue)
        .role("Music Director", {"Band", "Vocals", "FOH", "Stage", "Production"})
        .role("Band", {"Band", "Production"}, QStringList{"Band"})
        .role("Vocals", {"Vocals", "Band"}, QStringList{"Vocals"})
        .role("FOH", {"FOH", "Band", "Production"})
        .role("Stage", {"Stage", "Production"})
        .config();
}

}  // namespace

const std::array<PartyColor, 10>& PartyColor::allCases() {
    // Listed in the same order as `colorTable`.
    static const std::array<PartyColor, 10> cases{blue,  pink, orange, teal,   purple,
                                                  green, red,  yellow, indigo, gray};
    return cases;
}

// The match is exact, letter case included: "blue" is found, "Blue" gives nothing.
std::optional<PartyColor> PartyColor::fromRawValue(const QString& rawValue) {
    for (std::size_t i = 0; i < colorTable.size(); ++i)
        if (rawValue == QLatin1String(colorTable[i].name)) return PartyColor(static_cast<Case>(i));
    return std::nullopt;
}

QString PartyColor::rawValue() const {
    // `value_` is used as an index without a check, so it must be below the table's 10 entries.
    return QString::fromLatin1(colorTable[value_].name);
}

QColor PartyColor::color() const {
    const ColorEntry& e = colorTable[value_];
    return QColor::fromRgb(e.red, e.green, e.blue);
}

const QList<ShowTemplate>& ShowTemplate::builtIn() {
    // Built on the first call and kept until the program ends, so references to a template stay
    // valid. Broadcast has to stay first for callers that take the front entry as the default
    // show.
    static const QList<ShowTemplate> templates{
        {"broadcast", "Broadcast",
         "Director, cameras, audio, lights and graphics for a live stream or service.",
         broadcast()},
        {"security", "Event security",
         "Security lead, teams at doors and parking, first aid, and management.", security()},
        {"campus", "Campus operations", "Management talking to areas around campus on a big day.",
         campus()},
        {"worship", "Worship team",
         "Band, vocals, FOH and stage, with the music director over everyone.", worship()},
    };
    return templates;
}

}  // namespace talvane
