"""A small BrAPI v2.1 server for the tests, on the loopback: POST /seedlots and POST
/seedlots/transactions, each body validated against the official request schemas (the YAML files
published for BrAPI v2.1, read as they are), DbIds assigned as a server assigns them, a
transaction naming a DbId the server did not issue refused with 400, and the GETs listing what it
stored. With --fail-post N its Nth POST fails with 500 as a server in trouble does.

usage: brapi_server.py --schemas DIR --port-file FILE [--token T] [--source-lot DBID]...
                       [--fail-post N]
"""

import argparse
import http.server
import json
import os
import re
import sys
import threading

import yaml

DATE_TIME = re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$")


def load_schemas(folder):
    """Every components.schemas entry of the folder's YAML files, by name."""
    schemas = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".yaml"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                document = yaml.safe_load(f)
            schemas.update((document.get("components") or {}).get("schemas") or {})
    return schemas


class Invalid(Exception):
    pass


def validate(value, schema, schemas, where):
    """Raises Invalid where `value` breaks `schema`. Stricter than the schema in two ways a
    client must keep to: no property the schema does not declare (a server drops it unseen), no
    null (no field is declared nullable), and no deprecated field."""
    if "$ref" in schema:
        name = schema["$ref"].rsplit("/", 1)[-1]
        if name not in schemas:
            raise Invalid(f"{where}: the schema {name} is not in the schema files")
        return validate(value, schemas[name], schemas, where)
    if "allOf" in schema:
        for part in schema["allOf"]:
            validate(value, part, schemas, where)
        return
    if value is None:
        raise Invalid(f"{where} is null")
    kind = schema.get("type")
    checks = {
        "object": lambda v: isinstance(v, dict),
        "array": lambda v: isinstance(v, list),
        "string": lambda v: isinstance(v, str),
        "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
        "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
        "boolean": lambda v: isinstance(v, bool),
    }
    if kind and not checks[kind](value):
        raise Invalid(f"{where} is not of type {kind}: {json.dumps(value)[:80]}")
    if kind == "string" and schema.get("format") == "date-time" and not DATE_TIME.match(value):
        raise Invalid(f"{where} is not a date-time: {value}")
    if kind == "array":
        for i, item in enumerate(value):
            validate(item, schema.get("items", {}), schemas, f"{where}[{i}]")
    if kind == "object":
        properties = schema.get("properties")
        for name in schema.get("required", []):
            if name not in value:
                raise Invalid(f"{where} lacks the required {name}")
        for name, item in value.items():
            if properties is not None and name in properties:
                if properties[name].get("deprecated"):
                    raise Invalid(f"{where}.{name} is deprecated")
                validate(item, properties[name], schemas, f"{where}.{name}")
            elif isinstance(schema.get("additionalProperties"), dict):
                validate(item, schema["additionalProperties"], schemas, f"{where}.{name}")
            elif properties is not None:
                raise Invalid(f"{where} has the undeclared field {name}")


class Store:
    def __init__(self, source_lots):
        self.lock = threading.Lock()
        self.seed_lots = [{"seedLotDbId": db_id, "seedLotName": db_id} for db_id in source_lots]
        self.transactions = []
        self.posts = 0
        self.issued = 0

    def next_id(self, prefix):
        self.issued += 1
        return f"{prefix}{self.issued:04x}"


def make_handler(store, schemas, token, fail_post):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, status, result, message=None):
            metadata = {"datafiles": [], "status": [], "pagination": {"currentPage": 0,
                                                                      "pageSize": 1000}}
            if message:
                metadata["status"].append({"message": message, "messageType": "ERROR"})
            body = json.dumps({"metadata": metadata, "result": result}).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def authorized(self):
            if token is None:
                return True
            if self.headers.get("Authorization") == f"Bearer {token}":
                return True
            self.reply(401, {}, "a bearer token is required")
            return False

        def do_GET(self):
            if not self.authorized():
                return
            with store.lock:
                if self.path.endswith("/seedlots"):
                    return self.reply(200, {"data": store.seed_lots})
                if self.path.endswith("/seedlots/transactions"):
                    return self.reply(200, {"data": store.transactions})
            self.reply(404, {}, f"no such endpoint {self.path}")

        def do_POST(self):
            if not self.authorized():
                return
            length = int(self.headers.get("Content-Length", "0"))
            raw = self.rfile.read(length)
            with store.lock:
                store.posts += 1
                if store.posts == fail_post:
                    return self.reply(500, {}, "the database is in maintenance")
                try:
                    body = json.loads(raw)
                except ValueError:
                    return self.reply(400, {}, "the body is not JSON")
                if self.path.endswith("/seedlots/transactions"):
                    return self.post_transactions(body)
                if self.path.endswith("/seedlots"):
                    return self.post_seed_lots(body)
            self.reply(404, {}, f"no such endpoint {self.path}")

        def check(self, body, schema):
            try:
                validate(body, {"type": "array", "items": {"$ref": schema}}, schemas, "body")
            except Invalid as invalid:
                self.reply(400, {}, str(invalid))
                return False
            return True

        def post_seed_lots(self, body):
            if not self.check(body, "#/components/schemas/SeedLotNewRequest"):
                return
            stored = [dict(lot, seedLotDbId=store.next_id("sl")) for lot in body]
            store.seed_lots.extend(stored)
            self.reply(200, {"data": stored})

        def post_transactions(self, body):
            if not self.check(body, "#/components/schemas/SeedLotTransactionNewRequest"):
                return
            known = {lot["seedLotDbId"] for lot in store.seed_lots}
            for i, transaction in enumerate(body):
                for field in ("fromSeedLotDbId", "toSeedLotDbId"):
                    if transaction.get(field) not in known:
                        return self.reply(400, {}, f"body[{i}].{field}: no seed lot "
                                                   f"{transaction.get(field)} on this server")
            stored = [dict(t, transactionDbId=store.next_id("tx")) for t in body]
            store.transactions.extend(stored)
            self.reply(200, {"data": stored})

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--schemas", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--token")
    parser.add_argument("--source-lot", action="append", default=[])
    parser.add_argument("--fail-post", type=int, default=0)
    args = parser.parse_args()
    schemas = load_schemas(args.schemas)
    for needed in ("SeedLotNewRequest", "SeedLotTransactionNewRequest", "ExternalReferences"):
        if needed not in schemas:
            sys.exit(f"brapi_server: {needed} is not in {args.schemas}")
    store = Store(args.source_lot)
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), make_handler(store, schemas, args.token, args.fail_post))
    with open(args.port_file + ".partial", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".partial", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
