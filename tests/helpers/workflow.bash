# The hosted workflows' own steps, read from them so that tests run what GitHub runs.

# workflow_step NAME: the commands of the step NAME of the Debian job, as the workflow has them.
workflow_step() {
    python3 -c 'import sys, yaml
steps = yaml.safe_load(open(sys.argv[1]))["jobs"]["debian"]["steps"]
print(next(step["run"] for step in steps if step.get("name") == sys.argv[2]))' \
        "$SOURCE_DIR/.github/workflows/debian.yml" "$1"
}
