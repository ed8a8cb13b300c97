/*
 * Checks literalShape, which splits a SQL text into a shape with numbered markers and a list of
 * literal values. A table of texts runs first with '?' as the marker, then one text with '$', then
 * a generated list probes the limit on literals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sql_shape.h"

namespace axe {
namespace {

// What a statement keeps by its shape: its literals out as numbered
// markers, their values as written (a doubled quote is one); a text it
// cannot read surely keeps no shape.
TEST(LiteralShape, LiteralsBecomeNumberedMarkersOrTheTextKeepsNone) {
    // A text without any literal counts as unshaped too. A backslash is an ordinary character
    // inside a literal, but outside one it leaves the text unshaped.
    const struct {
        const char* sql;
        bool shaped;
        const char* shape;
        std::vector<std::string> values;
    } cases[] = {
        {"SELECT 1 FROM AXE WHERE EMPLEADO = 'E1' AND AUXILIO IN ('01', '02')", true,
         "SELECT 1 FROM AXE WHERE EMPLEADO = ?1 AND AUXILIO IN (?2, ?3)", {"E1", "01", "02"}},
        {"SELECT 'it''s', '', '''', 'a''''b' x", true, "SELECT ?1, ?2, ?3, ?4 x", {"it's", "", "'", "a''b"}},
        {"SELECT 'a:b?c\"d--e/*f'", true, "SELECT ?1", {"a:b?c\"d--e/*f"}},
        {"'x'", true, "?1", {"x"}},
        {"SELECT 1", false, "", {}},
        {"SELECT 'open", false, "", {}},
        {"SELECT 'a' || 'it''", false, "", {}},
        {"SELECT X'00'", false, "", {}},
        {"SELECT N'a'", false, "", {}},
        {"SELECT U&'a'", false, "", {}},
        {"SELECT 'a' -- 'b'", false, "", {}},
        {"SELECT 'a' /* 'b' */", false, "", {}},
        {"SELECT ?1, 'a'", false, "", {}},
        {"SELECT \"C\" FROM T WHERE A = 'a'", false, "", {}},
        {"SELECT 'a' FROM [T]", false, "", {}},
        {"SELECT 'a\\'", true, "SELECT ?1", {"a\\"}},
        {"SELECT \\ 'a'", false, "", {}},
    };
    for (const auto& c : cases) {
        // Both outputs start dirty, so a call that appended to them instead of replacing them
        // would fail the comparisons below.
        std::string shape = "left over";
        std::vector<std::string> values = {"left over"};
        ASSERT_EQ(literalShape(c.sql, '?', shape, values), c.shaped) << c.sql;
        // After a refusal the contents of shape and values are not checked.
        if (!c.shaped) continue;
        EXPECT_EQ(shape, c.shape) << c.sql;
        EXPECT_EQ(values, c.values) << c.sql;
    }
    std::string shape;
    std::vector<std::string> values;
    ASSERT_TRUE(literalShape("SELECT 'a' WHERE B = 'b'", '$', shape, values));
    EXPECT_EQ(shape, "SELECT $1 WHERE B = $2");

    // More literals than a statement is kept with.
    std::string many = "SELECT 1 WHERE A IN ('0'";
    // With '0' already in the list, 1 to 250 make 251 literals, one too many.
    for (int i = 1; i < 251; ++i) many += ", '" + std::to_string(i) + "'";
    EXPECT_FALSE(literalShape(many + ")", '?', shape, values));
    // Cuts the text at its last separator, dropping ", '250'" and leaving the 250 literals '0' to
    // '249'.
    many.resize(many.rfind(", '"));
    EXPECT_TRUE(literalShape(many + ")", '?', shape, values));
    EXPECT_EQ(values.size(), 250u);
}

}  // namespace
}  // namespace axe
