/*
 * Holds the fixed vocabulary from which the sample entries are put together: plant profiles, named
 * diseases, insects and weeds, cultivar names, plant families and phrases per catalogue field.
 * Each table is built when its function is first called and is not changed afterwards, so the same
 * seed meets the same words. A profile index, from weightedProfile or plain counting, selects the
 * kind and section of an entry; the kind then decides whether its name comes from the course list
 * or from a pest table. The order of rows is part of the result, since callers pick by position.
 */
#include "sample_texts.h"

#include <QHash>

namespace sample {

// The position of a row is its identity: weightedProfile names rows by index, and
// generateSamplePlants walks them in order for its first entries. A row inserted in the middle
// shifts every later index, so the weights have to be renumbered with it, and a row without a
// weight would appear only once, in that first pass.
const QList<Profile>& profiles()
{
    // Each row gives the kind, the course section and then the choices for habit, foliage, life
    // cycle and season. Rows of one section differ mostly in their foliage wording: the first
    // three for Trees, and likewise for Shrubs, say deciduous, semi-evergreen and evergreen in
    // turn, which gives trait inference different texts to work on. The Disease and Insect rows
    // have no choices because their texts come from diseases() and insects(). The Weed row has
    // some, as a weed also passes through fillPlantFields.
    static const QList<Profile> list = {
        {"Plant",
         "Trees",
         {"Deciduous tree with a rounded crown", "Large deciduous shade tree", "Tree, upright and oval"},
         {"Deciduous", "Deciduous; leaves drop in autumn"},
         {"Woody perennial"},
         {"Spring through fall"}},
        {"Plant",
         "Trees",
         {"Tree with a pyramidal habit", "Medium tree, broadly spreading"},
         {"Semi-evergreen", "Semi evergreen in mild winters"},
         {"Woody perennial"},
         {"Year round in the South"}},
        {"Plant",
         "Trees",
         {"Evergreen tree, dense and conical", "Tree with a narrow, columnar form"},
         {"Evergreen", "Evergreen; needles persist 3-4 years"},
         {"Woody perennial"},
         {"Year round"}},
        {"Plant", "Trees", {"Small tree, multi-stemmed"}, {"", "N/A"}, {"Woody perennial"}, {"Spring through fall"}},
        {"Plant",
         "Shrubs",
         {"Deciduous shrub, mounded", "Upright, multi-stemmed shrub", "Shrub with arching stems"},
         {"Deciduous"},
         {"Woody perennial"},
         {"Spring through fall"}},
        {"Plant",
         "Shrubs",
         {"Rounded shrub", "Dense shrub, suitable for hedging"},
         {"Semi-evergreen", "Semi-evergreen; drops some leaves in cold winters"},
         {"Woody perennial"},
         {"Year round"}},
        {"Plant",
         "Shrubs",
         {"Evergreen shrub, compact and rounded", "Broadleaf evergreen shrub"},
         {"Evergreen", "Broadleaf evergreen"},
         {"Woody perennial"},
         {"Year round"}},
        {"Plant",
         "Shrubs",
         {"Shrub, open and loose", "Suckering bush"},
         {"Unknown", ""},
         {"Woody perennial"},
         {"Spring through fall"}},
        {"Plant",
         "Ground Covers",
         {"Deciduous groundcover, spreading", "Ground cover forming low mats"},
         {"Deciduous"},
         {"Perennial"},
         {"Spring through fall"}},
        {"Plant",
         "Ground Covers",
         {"Evergreen groundcover shrub", "Low ground cover, trailing stems"},
         {"Evergreen"},
         {"Woody perennial"},
         {"Year round"}},
        {"Plant",
         "Ground Covers",
         {"Groundcover with creeping rhizomes"},
         {"Semi-evergreen"},
         {"Perennial"},
         {"Spring through fall"}},
        {"Plant",
         "Perennials",
         {"Herbaceous perennial, clump-forming", "Perennial with upright flowering stems"},
         {"Deciduous; dies back in winter"},
         {"Herbaceous perennial"},
         {"Spring through fall"}},
        {"Plant",
         "Perennials",
         {"Perennial forming a low, tidy mound", "Clumping perennial"},
         {"Evergreen"},
         {"Hardy perennial, long lived"},
         {"Spring through fall"}},
        {"Plant", "Perennials", {"Perennial, upright"}, {""}, {"Perennial"}, {"Summer"}},
        {"Plant",
         "Annuals",
         {"Annual bedding plant", "Compact annual"},
         {"N/A"},
         {"Cool season annual"},
         {"Cool weather; spring and fall"}},
        {"Plant",
         "Annuals",
         {"Annual, bushy and upright", "Trailing annual for containers"},
         {"N/A"},
         {"Warm season annual"},
         {"Summer; warm weather until frost"}},
        {"Plant", "Annuals", {"Annual"}, {""}, {"Annual"}, {"Spring until frost"}},
        {"Plant",
         "Palms",
         {"Palm with fan-shaped fronds", "Feather palm, single trunk", "Cycad with stiff fronds"},
         {"Evergreen"},
         {"Woody perennial"},
         {"Year round"}},
        {"Plant",
         "Interior Plants",
         {"Tropical foliage houseplant", "Interior foliage plant", "Indoor plant, upright"},
         {"Evergreen"},
         {"Tender perennial"},
         {"Year round indoors"}},
        {"Plant",
         "Grasses",
         {"Ornamental grass, clump-forming", "Warm-season grass, upright", "Sedge, fine-textured"},
         {"Deciduous; tan in winter"},
         {"Perennial"},
         {"Warm season"}},
        {"Plant",
         "Vines",
         {"Twining vine", "Climber with tendrils", "Vigorous climbing vine"},
         {"Deciduous"},
         {"Woody perennial"},
         {"Spring through fall"}},
        {"Plant", "", {"", "Unknown", "Succulent rosette"}, {""}, {""}, {""}},
        {"Disease", "", {}, {}, {}, {}, false},
        {"Insect", "", {}, {}, {}, {}, false},
        {"Weed",
         "",
         {"Annual broadleaf weed", "Perennial weed, spreading by rhizomes", "Summer annual grass"},
         {"Deciduous"},
         {"Annual"},
         {"Summer"},
         false},
    };
    // The list lives until the program ends, so generateSamplePlants can hold this reference
    // through its whole loop.
    return list;
}

// Turns a number from 0 up to but not including 1 into a profile index by walking the weights. A
// profile with weight 12 is chosen about twelve times as often as one with weight 1.
int weightedProfile(double unit)
{
    // Roughly the course list's mix, with a share of diseases, insects and weeds.
    static const QList<QPair<int, int>> weights = {{0, 12}, {1, 3},  {2, 9},  {3, 2},  {4, 11}, {5, 3},  {6, 11},
                                                   {7, 2},  {8, 2},  {9, 3},  {10, 1}, {11, 6}, {12, 4}, {13, 1},
                                                   {14, 3}, {15, 4}, {16, 1}, {17, 2}, {18, 7}, {19, 4}, {20, 3},
                                                   {21, 1}, {22, 2}, {23, 2}, {24, 2}};
    // The total is added up on each call, so a weight can be changed without keeping the sum at a
    // round figure. At present it is 101, of which diseases, insects and weeds have 2 each.
    int total = 0;
    for (const auto& w : weights)
        total += w.second;
    // With 0.5 the position is int(50.5), which is 50. Taking off the weights of profiles 0 to 5,
    // 40 in all, leaves 10; that is below the 11 of profile 6, so an evergreen shrub is chosen.
    int pick = int(unit * total);
    for (const auto& w : weights) {
        if (pick < w.second)
            return w.first;
        // What remains is the position counted from the start of the next weight, so each test
        // needs only that weight and no running sum.
        pick -= w.second;
    }
    // Reached only when unit is 1 or more, because the position then equals or passes the total.
    // generateDouble stays below 1, so this is a fallback that still gives a valid index.
    return weights.last().first;
}

// Each row holds the name for field 2, the common name for field 4, the symptoms and the hosts.
// The list must keep at least one row, since generateSamplePlants picks from it without testing
// for an empty list; the same goes for insects() and weeds().
const QList<NamedPest>& diseases()
{
    // The symptom texts have no full stop at the end because fillPestFields adds one when it
    // copies them into field 17. With eight rows, a ninth disease entry must repeat a name, and
    // uniqueName then adds "(sample 1)" or a later number to it.
    static const QList<NamedPest> list = {
        {"Powdery mildew (Erysiphales)", "Powdery mildew", "White powdery growth on upper leaf surfaces",
         "Phlox, roses, crape myrtle"},
        {"Black spot (Diplocarpon rosae)", "Rose black spot", "Black leaf spots with fringed margins and yellowing",
         "Roses"},
        {"Fire blight (Erwinia amylovora)", "Fire blight", "Shoot tips wilt into a shepherd's crook and blacken",
         "Pear, apple, quince"},
        {"Anthracnose (Discula destructiva)", "Dogwood anthracnose", "Tan leaf blotches with purple borders",
         "Flowering dogwood"},
        {"Cedar-apple rust (Gymnosporangium juniperi-virginianae)", "Cedar-apple rust",
         "Orange galls on junipers, yellow spots on apple leaves", "Juniper, apple"},
        {"Phytophthora root rot (Phytophthora cinnamomi)", "Root rot", "Wilting and root decay in wet soils",
         "Rhododendron, boxwood"},
        {"Southern blight (Athelia rolfsii)", "Southern blight", "White fans of mycelium at the soil line",
         "Hosta, tomato, many perennials"},
        {"Boxwood blight (Calonectria pseudonaviculata)", "Boxwood blight", "Dark leaf spots and rapid leaf drop",
         "Boxwood"},
    };
    return list;
}

// Rows have the same layout as in diseases(), but the name is only the scientific one, so the slug
// in the research sources is short: "Popillia japonica" becomes "popillia-japonica". The kind
// comes from the profile and not from the row, so the spider mite is filed as an insect as well.
const QList<NamedPest>& insects()
{
    static const QList<NamedPest> list = {
        {"Popillia japonica", "Japanese beetle", "Skeletonized leaves; adults feed in groups",
         "Roses, linden, crape myrtle"},
        {"Agrilus planipennis", "Emerald ash borer", "D-shaped exit holes and canopy dieback", "Ash"},
        {"Thyridopteryx ephemeraeformis", "Bagworm", "Spindle-shaped bags of needles hanging from twigs",
         "Juniper, arborvitae"},
        {"Stephanitis pyrioides", "Azalea lace bug", "Stippled, bleached leaves with dark spots beneath", "Azalea"},
        {"Aphidoidea", "Aphids", "Curled new growth, honeydew and sooty mold", "Many hosts"},
        {"Tetranychus urticae", "Two-spotted spider mite", "Fine webbing and speckled leaves in hot weather",
         "Many hosts"},
        {"Unaspis euonymi", "Euonymus scale", "White male scales crowding stems and leaves", "Euonymus"},
        {"Monarthropalpus flavus", "Boxwood leafminer", "Blistered leaves with orange larvae inside", "Boxwood"},
    };
    return list;
}

// These rows give the name, common name, description and hosts of a weed; fillPlantFields adds
// some plant fields afterwards. It looks up the family by the first word of the name, and none of
// these genera is in familyOf, so no family is written for weeds. Adding a genus there would
// change that.
const QList<NamedPest>& weeds()
{
    // The description goes into field 17 before the plant fields are filled, so the general
    // phrases for that field do not replace it.
    static const QList<NamedPest> list = {
        {"Digitaria sanguinalis", "Large crabgrass", "Summer annual grass rooting at the nodes", "Lawns, beds"},
        {"Taraxacum officinale", "Dandelion", "Basal rosette with a deep taproot; yellow flowers", "Lawns"},
        {"Stellaria media", "Common chickweed", "Winter annual with opposite leaves and white flowers", "Beds, lawns"},
        {"Cyperus rotundus", "Purple nutsedge", "Triangular stems and tubers; thrives in wet soil", "Beds, lawns"},
        {"Lamium amplexicaule", "Henbit", "Square stems and purple flowers in early spring", "Beds"},
        {"Microstegium vimineum", "Japanese stiltgrass", "Invasive annual grass of shaded woodland edges", "Woodlands"},
        {"Artemisia vulgaris", "Mugwort", "Spreading perennial with aromatic, lobed leaves", "Beds, roadsides"},
        {"Toxicodendron radicans", "Poison ivy", "Leaves of three; climbing by aerial roots", "Woodlands, fences"},
    };
    return list;
}

// Used by uniqueName to tell repeated plants apart. The names are written without quotation marks,
// as that function adds them. They are combined with whatever plant comes up, so a pair need not
// exist in the trade.
const QStringList& cultivars()
{
    // Thirty different names allow 31 entries for one species, the plain name included, before
    // numbering starts. A name listed twice would lower that count. The start position wraps: with
    // serial 29, the first try takes the last name and the second returns to "Autumn Blaze".
    static const QStringList list = {
        "Autumn Blaze", "October Glory", "Green Mountain", "Bloodgood",      "Heritage",      "Little Gem",
        "Forest Pansy", "Natchez",       "Annabelle",      "Endless Summer", "Ruby Slippers", "Golden Mop",
        "Blue Star",    "Emerald Green", "Nana",           "Compacta",       "Variegata",     "Alba",
        "Rubra",        "Pendula",       "Fastigiata",     "Globosa",        "Aurea",         "Purpurea",
        "Silver Queen", "Sunburst",      "Winter Gold",    "Red Sprite",     "Moonglow",      "Carolina Sapphire"};
    return list;
}

// Expects the genus alone, spelled with its capital: "Acer" gives "Sapindaceae", while "acer" or
// "Acer rubrum" finds nothing. An unknown genus gives a null string, which setText skips, so the
// entry has no family instead of a wrong one.
QString familyOf(const QString& genus)
{
    static const QHash<QString, QString> families = {
        {"Acer", "Sapindaceae"},         {"Quercus", "Fagaceae"},
        {"Ilex", "Aquifoliaceae"},       {"Magnolia", "Magnoliaceae"},
        {"Betula", "Betulaceae"},        {"Carpinus", "Betulaceae"},
        {"Cornus", "Cornaceae"},         {"Pinus", "Pinaceae"},
        {"Picea", "Pinaceae"},           {"Cedrus", "Pinaceae"},
        {"Juniperus", "Cupressaceae"},   {"Thuja", "Cupressaceae"},
        {"Hydrangea", "Hydrangeaceae"},  {"Rhododendron", "Ericaceae"},
        {"Viburnum", "Adoxaceae"},       {"Rosa", "Rosaceae"},
        {"Prunus", "Rosaceae"},          {"Malus", "Rosaceae"},
        {"Buxus", "Buxaceae"},           {"Camellia", "Theaceae"},
        {"Hosta", "Asparagaceae"},       {"Salvia", "Lamiaceae"},
        {"Echinacea", "Asteraceae"},     {"Rudbeckia", "Asteraceae"},
        {"Lagerstroemia", "Lythraceae"}, {"Cercis", "Fabaceae"},
        {"Ulmus", "Ulmaceae"},           {"Liriodendron", "Magnoliaceae"},
        {"Nyssa", "Nyssaceae"},          {"Taxodium", "Cupressaceae"},
    };
    return families.value(genus);
}

// Returns the choices for one catalogue field, or an empty list for a number that is not in the
// table. fillPlantFields treats the empty list as "leave this field out", so a new field between 7
// and 56 needs only a row here.
const QStringList& phrases(int field)
{
    // Keys are catalogue field numbers. Between 7 and 56 the numbers 8, 9, 18, 26, 34, 43 and 52
    // have no row; 8 and 9 are filled from the profile instead. Some rows depend on how
    // fillPlantFields uses them. Field 7 texts must also read well after "Common in", field 17
    // texts end with a full stop because that sentence is added behind them, and field 22 texts
    // may get ", simple leaves" at the end, as in "Opposite, simple leaves". Rows 27 to 33 are
    // used only for woody profiles.
    static const QHash<int, QStringList> table = {
        {7,
         {"Eastern North America", "China, Korea and Japan", "Southeastern United States", "Europe and western Asia",
          "Mexico and Central America", "Tropical Africa"}},
        {10, {"3-8", "4-9", "5-9", "6-10", "7-11", "10-12"}},
        {11, {"40-60 ft", "20-30 ft", "6-10 ft", "3-4 ft", "6-12 in", "1-2 ft"}},
        {12,
         {"Full sun", "Full sun to part shade", "Partial shade", "Part shade to full shade", "Full shade",
          "Bright indirect light"}},
        {13, {"30-40 ft", "15-25 ft", "4-6 ft", "2-3 ft", "Spreads 3 ft or more"}},
        {14, {"Fast", "Moderate", "Slow", "Medium to fast"}},
        {15,
         {"Moist, well-drained, acidic soil", "Tolerates clay and occasional drought", "Sandy, dry soil",
          "Rich, consistently moist soil", "Well-drained potting mix"}},
        {16,
         {"Specimen, shade, street planting", "Hedge, screen, foundation planting", "Mass planting, slopes",
          "Borders, cottage gardens, pollinator gardens", "Containers and hanging baskets", "Rain gardens"}},
        {17,
         {"A dependable landscape plant valued for its seasonal interest.",
          "Widely planted in the Piedmont for its tough constitution.",
          "Grown for its handsome foliage and showy display.", "A native choice that supports birds and pollinators."}},
        {19, {"2-4 in long", "4-6 in long", "1/2-1 in long", "Up to 12 in long"}},
        {20, {"Dark green, turning scarlet in fall", "Medium green", "Blue-green", "Yellow-green", "Silvery gray"}},
        {21,
         {"Simple, ovate", "Simple, elliptic", "Simple, palmately lobed", "Pinnately compound, lanceolate leaflets",
          "Palmately compound", "Bipinnately compound", "Needlelike, in bundles of two", "Scale-like", "Simple, linear",
          "Simple, cordate", "Simple, obovate"}},
        {22, {"Opposite", "Alternate", "Alternate, spiral", "Whorled", "Basal rosette", "Opposite, decussate"}},
        {23, {"Serrated", "Entire", "Crenate", "Lobed", "Spiny-toothed", "Undulate", "Doubly serrate"}},
        {24, {"Pinnate", "Palmate", "Parallel", "Arcuate"}},
        {25,
         {"Glossy above, paler beneath", "Matte and smooth", "Hairy (pubescent) beneath", "Leathery, dark green",
          "Waxy blue bloom", "Variegated with cream margins"}},
        {27, {"Gray", "Reddish-brown", "White", "Cinnamon", "Green"}},
        {28, {"Smooth", "Furrowed", "Exfoliating", "Scaly plates", "Ridged"}},
        {29,
         {"Smooth gray bark becoming furrowed with age", "Peeling bark reveals cinnamon inner bark",
          "Thin bark, easily damaged by mowers"}},
        {30, {"Reddish-brown", "Green", "Gray-brown", "Bright red in winter"}},
        {31,
         {"Smooth, woody stems", "Furrowed, woody trunk", "Peeling bark", "Thorny stems", "Herbaceous stems",
          "Stems with sharp spines", "Smooth green stems"}},
        {32, {"Slender twigs with prominent lenticels", "Stout twigs", "Square stems", "Zigzag twigs"}},
        {33, {"Small, reddish, opposite buds", "Clustered terminal buds", "Naked buds", "Not conspicuous"}},
        {35, {"Spring", "Early spring", "Summer", "Late summer to fall", "Winter", "Spring and fall"}},
        {36,
         {"White", "Pink", "Red", "Yellow", "Purple", "Blue", "Orange", "Green", "Pink to white", "Red-orange",
          "Inconspicuous"}},
        {37, {"Less than 1/4 in", "1-2 in", "3-6 in", "Up to 10 in across"}},
        {38, {"Five-petaled", "Tubular", "Daisy-like", "Bell-shaped", "Petal-like bracts"}},
        {39, {"Solitary", "Panicle", "Corymb", "Umbel", "Spike", "Raceme"}},
        {40, {"Fragrant", "Slightly fragrant", "None"}},
        {41, {"Bees and butterflies", "Hummingbirds", "Wind-pollinated", "Moths at dusk"}},
        {42,
         {"Showy clusters cover the plant in bloom.", "Flowers are small but attract many pollinators.",
          "Blooms appear before the leaves emerge."}},
        {44, {"Summer", "Fall", "Late summer", "Winter", "Spring"}},
        {45, {"Red", "Dark blue-black", "Orange", "Yellow", "Purple", "Brown", "Green", "White", "Bright red"}},
        {46, {"1/4 in", "1/2 in", "1-2 in", "3-4 in"}},
        {47, {"Berry", "Drupe", "Capsule", "Cone", "Nut", "Achene", "Pod", "Pome", "Samara", "Drupes in clusters"}},
        {48, {"One hard seed", "Many small seeds", "Winged seeds", "Seeds need cold stratification"}},
        {49, {"Not edible", "Edible when ripe", "All parts toxic if eaten", "Edible but bitter"}},
        {50, {"Eaten by songbirds", "Eaten by squirrels and deer", "Little wildlife value"}},
        {51, {"Persists into winter.", "Ripens in late summer.", "Showy against the fall foliage."}},
        {53, {"Seed", "Softwood cuttings", "Semi-hardwood cuttings", "Division", "Grafting", "Layering"}},
        {54, {"Late spring", "Summer", "Fall", "Late winter"}},
        {55, {"Aphids, scale, leaf spot", "Japanese beetles", "Few serious problems", "Powdery mildew", "Deer browse"}},
        {56,
         {"Prune after flowering.", "Water deeply during drought.", "Mulch to keep roots cool.",
          "Divide every three to four years."}},
    };
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call; a temporary list would be gone by the time the caller reads it.
    static const QStringList none;
    // constFind leads to the list inside the table, whereas value() would return a copy that could
    // not be handed out by reference.
    const auto it = table.constFind(field);
    return it == table.constEnd() ? none : it.value();
}

} // namespace sample
