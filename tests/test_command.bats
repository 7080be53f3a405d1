#!/usr/bin/env bats
# The test command's preset runner, on a small project of three presets whose middle one's test
# fails; and the test command handing it every preset that runs here.
# Needs: SOURCE_DIR.

load helpers/run
bats_require_minimum_version 1.5.0

@test "every preset runs though one fails, and the run fails naming the one that failed" {
    local project=$BATS_TEST_TMPDIR/project
    mkdir "$project"
    cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(presets LANGUAGES NONE)
enable_testing()
option(BROKEN "This preset's test fails" OFF)
add_test(NAME ran COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/../ran-${PRESET})
if(BROKEN)
    add_test(NAME broken COMMAND ${CMAKE_COMMAND} -E false)
endif()
CMAKE
    python3 - "$project/CMakePresets.json" <<'PYTHON'
import json, sys
names = ["first", "broken", "last"]
configure = [{"name": name, "binaryDir": "${sourceDir}/build/" + name, "generator": "Ninja",
              "cacheVariables": {"PRESET": name, "BROKEN": str(name == "broken").upper()}}
             for name in names]
workflows = [{"name": name, "steps": [{"type": "configure", "name": name},
                                      {"type": "build", "name": name},
                                      {"type": "test", "name": name}]} for name in names]
json.dump({"version": 6, "configurePresets": configure,
           "buildPresets": [{"name": name, "configurePreset": name} for name in names],
           "testPresets": [{"name": name, "configurePreset": name} for name in names],
           "workflowPresets": workflows}, open(sys.argv[1], "w"))
PYTHON
    cd "$project"
    run --separate-stderr "$SOURCE_DIR/tools/run-presets" first broken last
    assert_failure 1
    assert [ -e build/ran-first ]
    assert [ -e build/ran-broken ]
    assert [ -e build/ran-last ]
    assert_equal "$(grep '^run-presets:' <<<"$stderr")" \
        $'run-presets: broken failed\nrun-presets: failed: broken (passed: 2 of 3)'
    assert_line 'run-presets: first passed'
    assert_line 'run-presets: last passed'

    run --separate-stderr "$SOURCE_DIR/tools/run-presets" first last
    assert_success
    assert_line 'run-presets: all passed: first last'
}

@test "each preset's tests run as many at once as the cores that the command may use, or as many as the caller says" {
    local project=$BATS_TEST_TMPDIR/project
    mkdir "$project"
    cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(parallel LANGUAGES NONE)
enable_testing()
add_test(NAME level COMMAND sh -c "echo \"$CTEST_PARALLEL_LEVEL\" >../level")
CMAKE
    printf '%s' '{"version": 6, "configurePresets": [{"name": "only", "binaryDir": "${sourceDir}/build", "generator": "Ninja"}],
"buildPresets": [{"name": "only", "configurePreset": "only"}], "testPresets": [{"name": "only", "configurePreset": "only"}],
"workflowPresets": [{"name": "only", "steps": [{"type": "configure", "name": "only"}, {"type": "build", "name": "only"},
{"type": "test", "name": "only"}]}]}' >"$project/CMakePresets.json"
    cd "$project"
    # The first one and two of the cores that this test may use.
    local cores
    cores=($(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0))[:2])'))
    ((${#cores[@]} == 2)) || skip "one core here: the test needs two"
    #     cores                       CTEST_PARALLEL_LEVEL given   the level the tests run at
    local cases=(
        "${cores[0]}"                 ''                           1
        "${cores[0]},${cores[1]}"     ''                           2
        "${cores[0]},${cores[1]}"     1                            1
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 3)); do
        rm -rf build level
        local given=()
        [[ -z ${cases[i + 1]} ]] || given=(CTEST_PARALLEL_LEVEL="${cases[i + 1]}")
        run env -u CTEST_PARALLEL_LEVEL "${given[@]}" taskset -c "${cases[i]}" "$SOURCE_DIR/tools/run-presets" only
        assert_success
        assert_equal "cores ${cases[i]}, given '${cases[i + 1]}': $(<level)" "cores ${cases[i]}, given '${cases[i + 1]}': ${cases[i + 2]}"
    done
}

@test "the test command runs every workflow preset that a Linux machine can run" {
    run python3 -c 'import json, sys
presets = json.load(open(sys.argv[1]))
windows_only = {p["name"] for p in presets["configurePresets"] if "condition" in p}
print(*(w["name"] for w in presets["workflowPresets"] if w["name"] not in windows_only))' \
        "$SOURCE_DIR/CMakePresets.json"
    assert_success
    assert_equal "$(tail -n 1 "$SOURCE_DIR/tools/test-all")" "exec tools/run-presets $output"
}
