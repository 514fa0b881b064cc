// The request bodies of BrAPI v2.1's POST /seedlots and POST /seedlots/transactions, field by
// field: each field's JSON type, and which are required. A check fails the test on a field the
// request does not have, a value of the wrong type, or a required field left out.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

namespace brapi {

// The kinds of value expect_type can tell apart. `references` and `mixture` are arrays of objects
// with their own field tables; `string_map` is an object with free keys and string values.
enum class Type { string, date_time, number, integer, references, string_map, mixture };

// What a table says of one field; a field is optional unless its entry says otherwise.
struct Field {
    Type type;
    bool required = false;
};

// Keys are matched exactly, so a field missing from a table is reported as unknown when it appears
// in an export. The same holds for the tables below.
inline const std::map<std::string, Field> transaction_fields = {
    {"fromSeedLotDbId", {Type::string}},
    {"toSeedLotDbId", {Type::string}},
    {"amount", {Type::number}},
    {"units", {Type::string}},
    {"transactionTimestamp", {Type::date_time}},
    {"transactionDescription", {Type::string}},
    {"externalReferences", {Type::references}},
    {"additionalInfo", {Type::string_map}},
};

// Only seedLotName is required here; a seed lot without an amount or units would still pass.
inline const std::map<std::string, Field> seed_lot_fields = {
    {"seedLotName", {Type::string, true}},
    {"seedLotDescription", {Type::string}},
    {"amount", {Type::number}},
    {"units", {Type::string}},
    {"createdDate", {Type::date_time}},
    {"lastUpdated", {Type::date_time}},
    {"contentMixture", {Type::mixture}},
    {"locationDbId", {Type::string}},
    {"locationName", {Type::string}},
    {"programDbId", {Type::string}},
    {"programName", {Type::string}},
    {"sourceCollection", {Type::string}},
    {"storageLocation", {Type::string}},
    {"externalReferences", {Type::references}},
    {"additionalInfo", {Type::string_map}},
};

inline const std::map<std::string, Field> reference_fields = {
    {"referenceId", {Type::string}},
    {"referenceSource", {Type::string}},
};

inline const std::map<std::string, Field> mixture_fields = {
    {"germplasmDbId", {Type::string}},      {"germplasmName", {Type::string}},
    {"crossDbId", {Type::string}},          {"crossName", {Type::string}},
    {"mixturePercentage", {Type::integer}},
};

// Declared ahead because the two checks call each other: expect_type comes back here for the
// objects inside an array.
inline void expect_object(const nlohmann::json& value, const std::map<std::string, Field>& fields,
                          const std::string& where);

// Checks one value and reports failures under `where`, a path that grows on the way down, such as
// seedlots[0].contentMixture[0].mixturePercentage.
inline void expect_type(const nlohmann::json& value, Type type, const std::string& where) {
    // A null in a required field is not caught here but by the last loop of expect_object.
    if (value.is_null()) return;  // every field may be null
    // ISO 8601 date-time with its offset.
    static const std::regex date_time(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2}))");
    switch (type) {
        case Type::string:
            EXPECT_TRUE(value.is_string()) << where << " is not a string: " << value;
            break;
        case Type::date_time:
            // regex_match must cover the whole string, so "2026-12-25" fails while
            // "2026-12-25T08:00:00Z" passes. The is_string test comes first because
            // get<std::string> throws on other types.
            EXPECT_TRUE(value.is_string() && std::regex_match(value.get<std::string>(), date_time))
                << where << " is not a date-time: " << value;
            break;
        case Type::number:
            EXPECT_TRUE(value.is_number()) << where << " is not a number: " << value;
            break;
        case Type::integer:
            // This goes by how the number is stored: 100 passes, 100.0 does not.
            EXPECT_TRUE(value.is_number_integer()) << where << " is not an integer: " << value;
            break;
        case Type::references:
        case Type::mixture:
            // ASSERT leaves only this function, which keeps the loop off a value that is no array;
            // the caller goes on.
            ASSERT_TRUE(value.is_array()) << where << " is not an array: " << value;
            for (std::size_t i = 0; i < value.size(); ++i)
                expect_object(value[i],
                              type == Type::references ? reference_fields : mixture_fields,
                              where + "[" + std::to_string(i) + "]");
            break;
        case Type::string_map:
            ASSERT_TRUE(value.is_object()) << where << " is not an object: " << value;
            // These values are tested directly, not through expect_type, so a null inside the map
            // fails.
            for (auto item = value.begin(); item != value.end(); ++item)
                EXPECT_TRUE(item.value().is_string())
                    << where << "." << item.key() << " is not a string: " << item.value();
            break;
    }
}

// Goes over the object twice: first its own keys against the table, then the table for required
// fields. The second pass is needed because a field left out never turns up in the first.
inline void expect_object(const nlohmann::json& value, const std::map<std::string, Field>& fields,
                          const std::string& where) {
    ASSERT_TRUE(value.is_object()) << where << " is not an object: " << value;
    for (auto item = value.begin(); item != value.end(); ++item) {
        const auto field = fields.find(item.key());
        EXPECT_NE(field, fields.end()) << where << " has the unknown field " << item.key();
        // EXPECT does not stop the function, so this test keeps an unknown key from dereferencing
        // end().
        if (field != fields.end()) {
            expect_type(item.value(), field->second.type, where + "." + item.key());
        }
    }
    for (const auto& [name, field] : fields) {
        if (field.required) {
            // contains must come first: operator[] on a const object may not be used with a key
            // that is absent.
            EXPECT_TRUE(value.contains(name) && !value[name].is_null())
                << where << " lacks the required " << name;
        }
    }
}

// The export: {"seedlots": [...], "transactions": [...]}, each checked against its request.
inline void expect_export(const nlohmann::json& exported) {
    ASSERT_TRUE(exported.is_object());
    // Exactly the two lists; a third key at the top level fails.
    EXPECT_EQ(exported.size(), 2u) << exported;
    ASSERT_TRUE(exported.contains("seedlots") && exported["seedlots"].is_array());
    ASSERT_TRUE(exported.contains("transactions") && exported["transactions"].is_array());
    for (std::size_t i = 0; i < exported["seedlots"].size(); ++i)
        expect_object(exported["seedlots"][i], seed_lot_fields,
                      "seedlots[" + std::to_string(i) + "]");
    for (std::size_t i = 0; i < exported["transactions"].size(); ++i)
        expect_object(exported["transactions"][i], transaction_fields,
                      "transactions[" + std::to_string(i) + "]");
}

}  // namespace brapi
