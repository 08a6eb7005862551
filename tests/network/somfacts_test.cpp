// The platform's facts of the SOM header and the network form
// (platform/somfacts.h) against the program's own tables: the report, the
// undo journal, the unattended front end, somtool and the test kit read
// files and screens by those facts, so a change to the program's tables
// must fail here until the facts follow.
#include <cstring>
#include <map>
#include <regex>
#include <string>

#include "forms/formtest.h"
#include "network/SOMHDR.h"
#include "platform/somfacts.h"

namespace {

namespace som = pcemu::som;

TEST(SomFacts, HeaderLayoutIsTheProgramsOwn) {
    EXPECT_EQ(som::HEADER_SIZE, static_cast<size_t>(SOMHDRSIZE));
    EXPECT_EQ(som::TYPE_AT, static_cast<size_t>(NETTYPEOFS));
    EXPECT_EQ(som::DIR_AT, static_cast<size_t>(NETDIROFS));
    EXPECT_EQ(som::DIR_SIZE, static_cast<size_t>(NETDIRSIZE));
    EXPECT_EQ(sizeof SOMHDR, som::HEADER_SIZE);
}

// The codes in the program's order, and the labels as the form prints them
// ("    1 = Novell                 2 = 3Com 3+ ...").
TEST(SomFacts, NetworksAreTheFormsCodesAndLabels) {
    for (int i = 0; i < som::CHOICES; ++i) EXPECT_EQ(som::NETWORKS[i].code, NETCODES[i]) << "choice " << i + 1;

    std::map<int, std::string> printed;
    const std::regex item(R"((\d) = (\S+(?: \S+)*))");
    for (const FORMLINE* l = NETSIG; l->text; ++l) {
        const std::string text = l->text;
        for (std::sregex_iterator m(text.begin(), text.end(), item), end; m != end; ++m)
            printed[std::stoi((*m)[1])] = (*m)[2];
    }
    ASSERT_EQ(printed.size(), static_cast<size_t>(som::CHOICES));
    for (int c = 1; c <= som::CHOICES; ++c) EXPECT_EQ(printed[c], som::label_of(c)) << "choice " << c;
}

class SomFactsOnTheForm : public formtest::Program {};

TEST_F(SomFactsOnTheForm, FieldPlacesAreTheForms) {
    NETSIGSCRN(CTLSIG1);   // sets the form's field list
    ASSERT_EQ(NUMFIELDS, 2);
    const som::FieldPlace places[] = {som::TYPE_FIELD, som::DIR_FIELD};
    for (int i = 0; i < 2; ++i) {
        const FORMLINE& l = NETSIG[FIELDLIST[i]];
        EXPECT_EQ(places[i].row, l.row) << "field " << i;
        EXPECT_EQ(places[i].col, l.column) << "field " << i;
        EXPECT_EQ(places[i].width, l.width) << "field " << i;
    }
}

// The stored-code-to-choice rule as the form applies it: every listed code,
// code 0, and codes the list does not know, shown in the type field where
// the facts place it.
TEST_F(SomFactsOnTheForm, ShownChoiceIsTheFormsRule) {
    std::vector<int16_t> codes = {0, 5, 9, 11, -1, 256, 0x7FFF};
    for (const auto& n : som::NETWORKS) codes.push_back(n.code);
    for (int16_t code : codes) {
        std::memset(SOMHDR, 0, sizeof SOMHDR);
        SOMHDR[NETTYPEOFS] = static_cast<uint8_t>(code & 0xFF);
        SOMHDR[NETTYPEOFS + 1] = static_cast<uint8_t>((code >> 8) & 0xFF);
        ASSERT_EQ(som::type_code_of(SOMHDR), code);
        NETSIGSCRN(CTLSIG1);
        const int choice = som::choice_of(code);
        const std::string want = choice == 0 ? " " : std::to_string(choice);
        EXPECT_EQ(pc.text(som::TYPE_FIELD.col, som::TYPE_FIELD.row, som::TYPE_FIELD.width), want) << "code " << code;
    }
}

}  // namespace
